// No system-wide proxy setting is read here: the environment is all.
#include "platform/proxy.h"

namespace qx::platform {

bool read_user_proxy(std::string&, std::string&) { return false; }

}  // namespace qx::platform
