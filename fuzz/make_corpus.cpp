// Writes the seed inputs for fuzz_reply_decoder: well-formed replies of the
// kinds the program receives, each behind a byte that picks how it is cut
// into reads. Run as `make_corpus DIR`; the output lives in fuzz/corpus/.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "routeros/wire.h"

namespace {

using corvane::routeros::AppendWord;

void Sentence(std::string& out, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) AppendWord(w, out);
  out.push_back('\0');
}

bool Write(const std::string& dir, const char* name, std::uint8_t plan, const std::string& reply) {
  std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
  f.put(static_cast<char>(plan));
  f.write(reply.data(), static_cast<std::streamsize>(reply.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string comment = "=comment=exp:2026-12-31 23:59:59|validity:30 days|profile:default";
  bool ok = true;

  std::string s;
  Sentence(s, {"!done"});
  ok &= Write(dir, "done", 0x00, s);  // one byte per read

  s.clear();
  Sentence(s, {"!done", "=ret=*1A2B"});
  ok &= Write(dir, "add-ret", 0x02, s);

  s.clear();
  Sentence(s, {"!re", "=.id=*1A2B", "=name=K7PX3M9Q", "=password=H4TN8WZR", "=profile=default",
               "=uptime=1d2h3m4s", "=bytes-in=123456", "=bytes-out=65432", "=packets-in=321",
               "=packets-out=123", "=dynamic=false", "=disabled=false", comment});
  Sentence(s, {"!re", "=.id=*1A2C", "=name=Q2W3E4R5", "=password=", "=disabled=true", comment});
  Sentence(s, {"!done"});
  ok &= Write(dir, "hotspot-user-print", 0x8F, s);  // reads of 1..16 bytes

  s.clear();
  Sentence(s, {"!re", ".tag=7", "=name=default", "=rate-limit=2M/2M", "=shared-users=1"});
  Sentence(s, {"!done", ".tag=7"});
  ok &= Write(dir, "tagged-print", 0x45, s);

  s.clear();
  Sentence(s, {"!trap", "=category=1",
               "=message=failure: already have user with this name for this server"});
  Sentence(s, {"!done"});
  ok &= Write(dir, "trap-then-done", 0x07, s);

  s.clear();
  Sentence(s, {"!fatal", "not logged in"});
  ok &= Write(dir, "fatal-bare", 0xC0, s);  // everything in one read

  s.clear();
  Sentence(s, {"!fatal", "=message=session terminated on request"});
  ok &= Write(dir, "fatal-message", 0x03, s);

  s.clear();
  Sentence(s, {"!empty"});
  Sentence(s, {"!done"});
  ok &= Write(dir, "empty-then-done", 0x81, s);

  // Words of 128 bytes and more take a two-byte prefix.
  s.clear();
  Sentence(s, {"!re", "=.id=*1", "=script=" + std::string(300, 'x'), "=flag"});
  Sentence(s, {"!done"});
  ok &= Write(dir, "long-word", 0x1F, s);

  return ok ? 0 : 1;
}
