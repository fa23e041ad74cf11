// What every long-running front end makes ready before its first request and
// undoes at a clean stop: its own folder in the temp root, locked and swept
// of what a crashed run left; the confinement of the programs; and Wine,
// when one of them is a Windows program.
#ifndef WEBCRAFT_HOST_GATEWAY_START_UP_H_
#define WEBCRAFT_HOST_GATEWAY_START_UP_H_

#include <memory>
#include <string>

#include "host/gateway/gateway_config.h"
#include "host/run/wine_host.h"

namespace host {

class GatewayStartUp {
 public:
  GatewayStartUp() = default;
  ~GatewayStartUp() { Stop(); }
  GatewayStartUp(const GatewayStartUp&) = delete;
  GatewayStartUp& operator=(const GatewayStartUp&) = delete;

  /// Takes up the folder of `front_end` under `config.gateway.tempRoot`,
  /// which from then on names that folder, and prepares the program runs
  /// of `config`. Writes a warning and who the programs run as, when that
  /// is another user, to standard error. Answers an error text, or "".
  std::string Start(FrontEnd front_end, ServerConfig& config);

  /// Ends Wine and removes the folder, when nothing is left in it. Call it
  /// once no request holds a directory any more.
  void Stop();

 private:
  std::unique_ptr<WineHost> wine_;
  std::string folder_;
  int lock_ = -1;  ///< holds the folder for this process
};

}  // namespace host

#endif  // WEBCRAFT_HOST_GATEWAY_START_UP_H_
