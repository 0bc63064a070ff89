#include "site/topic_url.h"
std::string TopicUrl(const SPostInfo&, const SSetupInfo&) { return {}; }
