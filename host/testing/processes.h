// Finding the processes a test's program left behind, by the name that the
// test programs give every process they start.
#ifndef WEBCRAFT_HOST_TESTING_PROCESSES_H_
#define WEBCRAFT_HOST_TESTING_PROCESSES_H_

#include <chrono>
#include <string>

namespace host::testing {

/// A process name of at most 15 characters, unique to this test process
/// and `what`.
std::string UniqueTag(const std::string& what);

/// True once a process is named `tag`, within `wait`.
bool ProcessNamedWithin(const std::string& tag, std::chrono::milliseconds wait);

/// True once no process is named `tag`, within `wait`; kills those still
/// there when it answers false, so that a failed test leaves none behind.
bool NoProcessNamedWithin(const std::string& tag, std::chrono::milliseconds wait);

}  // namespace host::testing

#endif  // WEBCRAFT_HOST_TESTING_PROCESSES_H_
