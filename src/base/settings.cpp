/*
 * Holds the one settings object that both accessors return by reference.
 */
#include "base/settings.h"

namespace trov {
namespace {
Settings g_settings;
}
const Settings& settings() { return g_settings; }
Settings& mutable_settings() { return g_settings; }
}  // namespace trov
