// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/checker_failure.h"

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/text.h"
#include "site/http_client.h"

namespace {

constexpr size_t kLongestAddress = 600;
constexpr size_t kLongestDetail = 200;

// A name and password in an address ("http://name:secret@host/") are never
// shown nor logged.
std::string WithoutUserInfo(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::string(address);
  const size_t start = scheme + 3;
  const size_t end = std::min(address.find_first_of("/?#", start), address.size());
  const size_t at = address.rfind('@', end);
  if (at == std::string_view::npos || at < start) return std::string(address);
  return std::string(address.substr(0, start)) + "***" + std::string(address.substr(at));
}

// An address, fit to show and to type in: no user information, printable
// ASCII as it is (escapes already there included), every other byte
// percent-encoded, as it goes on the wire. < > and " are never part of an
// address, and would read as markup: encoded too.
std::string ShownAddress(std::string_view raw) {
  static const QByteArray kKept = "!#$%&'()*+,/:;=?@[\\]^`{|}";
  const std::string address = WithoutUserInfo(raw);
  const std::string_view head = std::string_view(address).substr(0, kLongestAddress);
  std::string shown = QByteArray(head.data(), static_cast<qsizetype>(head.size()))
                          .toPercentEncoding(kKept)
                          .toStdString();
  if (address.size() > kLongestAddress) shown += "…";
  return shown;
}

// Free text from outside: cut short, and nothing a terminal would act on.
std::string ShownText(std::string_view text) {
  return Excerpt(text, kLongestDetail);
}

// "30", "2", "0,3": seconds as a Russian text writes them.
std::string Seconds(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  std::string text = std::to_string(ms / 1000);
  if (const long long tenths = (ms % 1000) / 100; tenths != 0) {
    text += ',';
    text += std::to_string(tenths);
  }
  return text;
}

std::string Size(size_t bytes) {
  constexpr size_t kKibibyte = 1024, kMebibyte = kKibibyte * kKibibyte;
  if (bytes >= kMebibyte && bytes % kMebibyte == 0)
    return std::to_string(bytes / kMebibyte) + " МиБ";
  if (bytes >= kKibibyte && bytes % kKibibyte == 0)
    return std::to_string(bytes / kKibibyte) + " КиБ";
  return std::to_string(bytes) + " байт";
}

// Where the checker now is: the redirect's target less the query's own part,
// when the target keeps it; else the target as it is.
std::string RedirectedChecker(std::string_view location, std::string_view query,
                              std::string_view checker_url) {
  if (query.substr(0, checker_url.size()) == checker_url) {
    const std::string_view own = query.substr(checker_url.size());
    if (!own.empty() && location.size() > own.size() &&
        location.substr(location.size() - own.size()) == own) {
      return std::string(location.substr(0, location.size() - own.size()));
    }
  }
  return std::string(location);
}

// The part of a word after a number: `one` for 1, 21, 101..., else `many`.
const char* AfterNumber(size_t n, const char* one, const char* many) {
  return TakesFormForOne(static_cast<long long>(n)) ? one : many;
}

}  // namespace

std::string CheckerFailureReason(const HttpFailure& failure, std::string_view query,
                                 std::string_view checker_url) {
  using Kind = HttpFailure::Kind;
  const std::string host = ShownText(failure.host);
  switch (failure.kind) {
    case Kind::kStatus:
      return "сайт ответил " + std::to_string(failure.status);
    case Kind::kRedirect:
      return "сайт ответил " + std::to_string(failure.status) + ", перенаправление на " +
             ShownAddress(RedirectedChecker(failure.location, query, checker_url)) +
             ": укажите этот адрес в строке 6";
    case Kind::kHostNotFound:
      return "адрес " + host + " не найден";
    case Kind::kRefused:
      return "сайт " + host + " не принимает соединений";
    case Kind::kConnectTimeout:
      return "нет соединения с " + host + " за " + Seconds(failure.limit) + " с";
    case Kind::kTimeout:
      return "нет ответа за " + Seconds(failure.limit) + " с";
    case Kind::kTooLarge:
      return "ответ длиннее " + Size(failure.max_body);
    case Kind::kCertificate:
      return "сертификат сайта не принят: " + ShownText(failure.detail);
    case Kind::kTls:
      return "защищённое соединение не установлено: " + ShownText(failure.detail);
    case Kind::kBroken:
      return "соединение оборвалось до конца ответа";
    case Kind::kBadAddress:
      return "адрес в строке 6 неверен: нужен адрес http:// или https://";
    case Kind::kCancelled:
      return "запрос отменён";
    case Kind::kOther:
      break;
  }
  if (failure.detail.empty()) return "ошибка сети";
  return "ошибка сети: " + ShownText(failure.detail);
}

std::string CheckerFailureLine(platform::DateTime when, int32_t post_id, std::string_view query,
                               std::string_view reason) {
  // The checker's address may carry a key of its own in its query: the journal
  // gets the address without it (the topic is in the line already).
  const std::string_view address = query.substr(0, query.find_first_of("?#"));
  return "niteglaz: " + platform::FormatDateTime(when) + ": тема " + std::to_string(post_id) +
         ", " + ShownAddress(address) + ": " + std::string(reason) + "\n";
}

void LogCheckerFailure(int32_t post_id, std::string_view query, std::string_view reason) {
  const std::string line = CheckerFailureLine(platform::Now(), post_id, query, reason);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string UnansweredTopicsText(size_t failed, size_t asked) {
  return "не ответили " + std::to_string(failed) + " из " + std::to_string(asked) + " " +
         AfterNumber(asked, "темы", "тем");
}
