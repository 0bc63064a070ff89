#include "site/checker.h"
std::string CheckerUrl(const SSetupInfo&, int32_t, std::string_view) { return {}; }
std::optional<std::string> ReadTitleAnswer(std::string_view) { return {}; }
std::optional<int32_t> ReadAddCountAnswer(std::string_view) { return {}; }
ListenerReading ReadListenerCountAnswer(std::string_view, int32_t) { return {CountChange::kNone, 0}; }
