/*
 * Builds the word list of the API command that adds one hotspot user from a VoucherUser, with each
 * attribute as "=name=value" and the optional limits sent only when set.
 */
#include "routeros/voucher_words.h"

#include "routeros/durations.h"

namespace corvane::routeros {

namespace {

// The extra 2 bytes are the two '=' signs; for example, Word("name", "123456") gives
// "=name=123456".
std::string Word(std::string_view name, std::string_view value) {
  std::string word;
  word.reserve(name.size() + value.size() + 2);
  word.append("=").append(name).append("=").append(value);
  return word;
}

}  // namespace

std::vector<std::string> VoucherAddWords(const VoucherUser& user) {
  std::vector<std::string> words;
  // Seven is the most words: the command, four fixed attributes and two optional limits.
  words.reserve(7);
  words.emplace_back("/ip/hotspot/user/add");
  words.push_back(Word("name", user.name));
  words.push_back(Word("password", user.password));
  words.push_back(Word("profile", user.profile));
  words.push_back(Word("comment", user.comment));
  // This tests only presence, so a limit set to 0 is still sent as "=limit-bytes-total=0".
  if (user.limit_bytes_total) {
    words.push_back(Word("limit-bytes-total", std::to_string(*user.limit_bytes_total)));
  }
  if (user.limit_uptime) words.push_back(Word("limit-uptime", FormatDuration(*user.limit_uptime)));
  return words;
}

}  // namespace corvane::routeros
