#include "failures.h"

#include "messages.h"

namespace devcfg_tool {

int failed(const std::string &message)
{
    say(message);
    return kExitFailed;
}

int bad_input(const std::string &message)
{
    say(message);
    return kExitBadInput;
}

}  // namespace devcfg_tool
