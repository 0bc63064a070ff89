// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/topic_url.h"

#include "core/text.h"

std::string TopicUrl(const SPostInfo& post, const SSetupInfo& setup) {
  // Only the variable names decide which parts are there; the values go in as
  // they stand, so an empty session still gives "s=" and 0 replies "st=0".
  const std::string extra_vars = FieldText(setup.extra_vars);
  const std::string forum_var = FieldText(setup.forum_var);
  const std::string start_var = FieldText(setup.start_var);
  const std::string session_var = FieldText(setup.session_var);

  std::string url = FieldText(setup.forum_url);
  url += '?';
  url += extra_vars;
  url += '&';
  url += FieldText(setup.topic_var);
  url += '=';
  url += UnsignedText(post.post_id);
  if (!forum_var.empty()) url += '&' + forum_var + '=' + UnsignedText(post.forum_id);
  if (!start_var.empty()) url += '&' + start_var + '=' + UnsignedText(post.replies);
  if (!session_var.empty()) url += '&' + session_var + '=' + FieldText(post.session);
  return url;
}
