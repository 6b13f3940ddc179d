#include "reach/portmap.h"

namespace tvl {

void startPortMapping(Server&, std::function<void(const std::string&)>) {}

}  // namespace tvl
