#include "host/run/confined_spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/run/file_text.h"

namespace host {
namespace {

// The kernel's own sigaction, for a process that may not go through the C
// library's wrappers (they may be a sanitizer's).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};
constexpr unsigned long kKernelSigsetSize = sizeof(unsigned long);

// Signals as the kernel counts them, the C library's own (32 and 33, which
// its sigaddset refuses) included: bit n - 1 stands for signal n.
using SignalMask = uint64_t;
constexpr int kSignals = 64;
constexpr SignalMask Bit(int signal) { return SignalMask{1} << (signal - 1); }

// The mask on the line `name` ("SigIgn:", "SigCgt:") of /proc/PID/status,
// which the kernel writes in hexadecimal with the same bits, added to
// `mask`. False when the line is not there.
bool AddListedMask(std::string_view status, std::string_view name, SignalMask& mask) {
  const std::size_t at = status.find(name);
  if (at == std::string_view::npos) return false;
  const char* digits = status.data() + at + name.size();
  char* end = nullptr;
  const unsigned long long listed = std::strtoull(digits, &end, 16);
  if (end == digits || *end != '\n') return false;
  mask |= listed;
  return true;
}

// The ignored and handled signals as /proc/self/status lists them: one read
// in place of a question to the kernel for each signal, which a process
// that runs a single program (webcraft-cgi) would pay on every request.
// False where /proc cannot tell.
bool ListedSignals(SignalMask& mask) {
  const std::optional<std::string> status = ReadFileText("/proc/self/status");
  return status && AddListedMask(*status, "\nSigIgn:\t", mask) &&
         AddListedMask(*status, "\nSigCgt:\t", mask);
}

// The same, asked of the kernel signal by signal.
SignalMask AskedSignals() {
  SignalMask mask = 0;
  for (int signal = 1; signal <= kSignals; ++signal) {
    KernelSigaction action{};
    if (syscall(SYS_rt_sigaction, signal, nullptr, &action, kKernelSigsetSize) == 0 &&
        action.handler != SIG_DFL)
      mask |= Bit(signal);
  }
  return mask;
}

// The signals this process handles or ignores, as they stood at its first
// run: a program must start with every signal at its default (an ignored
// one stays ignored across exec, and a handler of this process must never
// run in the child, which shares its memory until the exec). An ignored
// one may come from whoever started this process (a server started in the
// background by a shell passes SIGQUIT on ignored to its CGI programs, and
// glibc's posix_spawn its own two signals), so the kernel is asked rather
// than told. Only these are reset, rather than every signal on every start.
SignalMask SignalsOfOurOwn() {
  static const SignalMask signals = [] {
    SignalMask mask = 0;
    return ListedSignals(mask) ? mask : AskedSignals();
  }();
  return signals;
}

// What the new process shares with the caller until its exec (memory and
// descriptors, the caller held meanwhile).
constexpr int kShared = CLONE_VM | CLONE_VFORK | CLONE_FILES;

struct ChildContext {
  const SpawnPlan* plan;
  SignalMask reset;
  int error;  // written by the child when it cannot exec
};

// Runs in the new process, on a stack in the caller's frame, in the
// caller's memory and, until it makes a table of its own, with the caller's
// descriptors, while the caller is held until the exec: system calls only,
// no allocation, no lock, nothing a sanitizer intercepts, and no change to
// a shared descriptor.
__attribute__((no_sanitize("address", "undefined"))) int ChildMain(void* arg) {
  auto* context = static_cast<ChildContext*>(arg);
  const SpawnPlan& plan = *context->plan;
  // A single thread that moves itself spares the kernel the wait for every
  // CPU that moving a process costs.
  bool ok = plan.cgroupTasksFd < 0 || syscall(SYS_write, plan.cgroupTasksFd, "0", 1) == 1;
  const KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
  for (int signal = 1; signal <= kSignals; ++signal)
    if (context->reset & Bit(signal))
      syscall(SYS_rt_sigaction, signal, &default_action, nullptr, kKernelSigsetSize);
  ok = ok && syscall(SYS_setpgid, 0, 0) == 0;
  ok = ok && syscall(SYS_fchdir, plan.workDirFd) == 0;
  for (int i = 0; ok && i < plan.limitCount; ++i)
    ok = syscall(SYS_prlimit64, 0, plan.limits[i].resource, &plan.limits[i].value, nullptr) == 0;
  if (ok && plan.changeUser) {
    ok = (!plan.dropGroups || syscall(SYS_setgroups, 0, nullptr) == 0) &&
         syscall(SYS_setresgid, plan.gid, plan.gid, plan.gid) == 0 &&
         syscall(SYS_setresuid, plan.uid, plan.uid, plan.uid) == 0;
  }
  // After the change of user, which clears it.
  ok = ok && syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) == 0;
  ok = ok && syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  ok = ok && (plan.rulesetFd < 0 || syscall(SYS_landlock_restrict_self, plan.rulesetFd, 0) == 0);
  // The descriptor table is the caller's until here: a table of its own,
  // of the three standard descriptors only, rather than a copy of every
  // descriptor the caller has, each then closed again.
  ok = ok && syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_UNSHARE) == 0;
  // Where a standard descriptor was closed, /dev/null takes its place.
  const long null_fd = ok ? syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR) : -1;
  ok = null_fd >= 0;
  ok = ok && (null_fd == 0 || syscall(SYS_dup2, null_fd, 0) == 0);
  ok = ok && (null_fd == 1 || syscall(SYS_dup2, null_fd, 1) == 1);
  ok = ok && (null_fd <= 2 || syscall(SYS_close, null_fd) == 0);
  const unsigned long no_signals = 0;
  ok = ok && syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, kKernelSigsetSize) == 0;
  if (ok) syscall(SYS_execve, plan.program, plan.argv, plan.envp);
  context->error = errno ? errno : EINVAL;
  syscall(SYS_exit_group, 127);
  return 127;
}

#if defined(__x86_64__)
// clone3 with a function to run in the new process on a stack of the
// caller's, as the C library's clone does for clone: the new process must
// not return into the caller's frames, so it cannot start in C++.
//   long CloneThen(const CloneArgs* args, size_t size, int (*fn)(void*), void* arg)
// answers the new pid, or -errno; the new process calls fn(arg) and exits
// with what it answers.
extern "C" long webcraft_clone3_then(const void* args, std::size_t size, int (*fn)(void*),
                                     void* arg);
asm(R"(
    .text
    .p2align 4
    .globl webcraft_clone3_then
    .hidden webcraft_clone3_then
    .type webcraft_clone3_then, @function
webcraft_clone3_then:
    .cfi_startproc
    movq %rdx, %r8
    movq %rcx, %r9
    movl $435, %eax
    syscall
    testq %rax, %rax
    jz 1f
    ret
1:
    .cfi_undefined rip
    xorl %ebp, %ebp
    movq %r9, %rdi
    call *%r8
    movl %eax, %edi
    movl $231, %eax
    syscall
    hlt
    .cfi_endproc
    .size webcraft_clone3_then, .-webcraft_clone3_then
)");
constexpr bool kHaveClone3Then = true;
#else
long webcraft_clone3_then(const void*, std::size_t, int (*)(void*), void*) { return -ENOSYS; }
constexpr bool kHaveClone3Then = false;
#endif

// The kernel's clone_args, up to the cgroup (its third version).
struct CloneArgs {
  uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls, setTid, setTidSize,
      cgroup;
};
constexpr uint64_t kCloneIntoCgroup = 0x200000000ULL;

// The new process, made with clone3 into the cgroup open as `cgroup_fd`.
pid_t CloneIntoCgroup(char* stack, std::size_t stack_size, ChildContext* context, int* pidfd,
                      int cgroup_fd) {
  CloneArgs args{};
  args.flags = kShared | CLONE_PIDFD | kCloneIntoCgroup;
  args.pidfd = reinterpret_cast<uintptr_t>(pidfd);
  args.exitSignal = SIGCHLD;
  args.stack = reinterpret_cast<uintptr_t>(stack);
  args.stackSize = stack_size;
  args.cgroup = static_cast<uint64_t>(cgroup_fd);
  const long result = webcraft_clone3_then(&args, sizeof args, ChildMain, context);
  if (result < 0) {
    errno = static_cast<int>(-result);
    return -1;
  }
  return static_cast<pid_t>(result);
}

}  // namespace

bool CanSpawnIntoCgroup() {
  // Too short a clone_args is refused as invalid by a kernel that has the
  // call; a filter that forbids it (some containers') answers ENOSYS.
  static const bool can = kHaveClone3Then && syscall(SYS_clone3, nullptr, 0) < 0 && errno == EINVAL;
  return can;
}

int SpawnConfined(const SpawnPlan& plan, pid_t& pid, int& pidfd) {
  ChildContext context{&plan, SignalsOfOurOwn(), 0};
  // Nothing of ours may run in the child before it has reset the signals,
  // nor in this thread while the child borrows its memory. SIGCHLD stays
  // open when it has no handler of ours: blocked here, the end of a program
  // this thread started earlier would be queued for the whole process
  // instead of dropped, and cut short other threads' waits that have a
  // time limit (a socket's connect or receive fails with EINTR).
  static const bool child_handled = [] {
    struct sigaction action {};
    return sigaction(SIGCHLD, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
           action.sa_handler != SIG_IGN;
  }();
  const unsigned long blocked = child_handled ? ~0UL : ~static_cast<unsigned long>(Bit(SIGCHLD));
  unsigned long before = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &blocked, &before, kKernelSigsetSize);
  // The caller is held until the exec, so the child's stack can be a part
  // of this frame: no mapping to make and unmap on every start.
  alignas(64) char stack[32768];
  pidfd = -1;
  constexpr int kFlags = kShared | SIGCHLD;
  if (plan.cgroupDirFd >= 0) {
    pid = CloneIntoCgroup(stack, sizeof stack, &context, &pidfd, plan.cgroupDirFd);
  } else {
    pid = clone(ChildMain, stack + sizeof stack, kFlags | CLONE_PIDFD, &context, &pidfd);
    // A kernel before 5.2 has no pidfds: the caller then looks in on the
    // program instead.
    if (pid < 0 && errno == EINVAL) pid = clone(ChildMain, stack + sizeof stack, kFlags, &context);
  }
  const int clone_error = errno;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &before, nullptr, kKernelSigsetSize);
  if (pid < 0) return clone_error;
  if (context.error != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) close(pidfd);
    pidfd = -1;
    return context.error;
  }
  return 0;
}

}  // namespace host
