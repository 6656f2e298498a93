#pragma once

#include <QString>

namespace vantrel::outbox {

// The program's own state beside the settings: $XDG_STATE_HOME/vantrel, or
// ~/.local/state/vantrel where XDG_STATE_HOME is unset or not an absolute path.
QString stateFolder();

}  // namespace vantrel::outbox
