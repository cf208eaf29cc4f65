// Operator passwords as Argon2id hashes in libsodium's self-describing text
// form ("$argon2id$v=19$m=...,t=...,p=1$salt$hash"), with libsodium's
// interactive cost. A hash costs tens of milliseconds and 64 MiB, so the
// awaitable forms run on a pool of their own, two at a time, and never on the
// event loop.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace corvane::auth {

// Blocking: a fresh salt every call.
Result<std::string> HashPassword(std::string_view password);
// Blocking: false for a wrong password and for a malformed hash alike.
bool VerifyPassword(std::string_view hash, std::string_view password);
// A valid hash of a password nobody knows, made once: verifying against it
// costs what a real verify costs, so a sign-in with an unknown name takes as
// long as one with a wrong password.
const std::string& DummyHash();

// The same, off the event loop. The password is wiped from memory once used.
// An empty `hash` verifies against DummyHash(), which is made there too.
boost::asio::awaitable<Result<std::string>> HashPasswordOffLoop(std::string password);
boost::asio::awaitable<bool> VerifyPasswordOffLoop(std::string hash, std::string password);

}  // namespace corvane::auth
