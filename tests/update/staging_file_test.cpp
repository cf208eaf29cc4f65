// The staging file of an install, in a throwaway folder: created beside its
// target under a name of its own, checked through its descriptor, and put in
// place only while its name still leads to it.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/posix_io.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "update/install.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadBytes;
using corvane::testing::WriteBytes;

std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return HexEncode(md, len);
}

class Staging : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(target_, "the running program"); }

  StagingFile Make(const std::string& bytes) {
    auto file = StagingFile::Create(target_.string());
    if (!file) throw std::runtime_error(file.error().message);
    EXPECT_TRUE(WriteAll(file->fd(), bytes));
    return std::move(*file);
  }

  testing::TempDir dir_{"corvane-update-staging"};
  fs::path target_ = dir_.path() / "corvane";
};

TEST_F(Staging, IsANewExecutableFileBesideTheTargetAndGoesWithItsObject) {
  // What an older build left under its fixed staging name is not written to.
  WriteBytes(dir_.path() / "corvane.new", "left over");
  std::string first_path;
  {
    StagingFile first = Make("first");
    StagingFile second = Make("second");
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    for (const StagingFile* f : {&first, &second}) {
      const fs::path p(f->path());
      EXPECT_EQ(p.parent_path(), dir_.path());
      EXPECT_TRUE(p.filename().string().starts_with("corvane.new.")) << p;
      struct stat info {};
      ASSERT_EQ(::lstat(p.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, 0755u);
    }
    EXPECT_EQ(ReadBytes(first.path()), "first");
    EXPECT_EQ(ReadBytes(second.path()), "second");
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_EQ(ReadBytes(dir_.path() / "corvane.new"), "left over");
  EXPECT_EQ(ReadBytes(target_), "the running program");
}

TEST_F(Staging, PutInPlaceWhileItsNameLeadsToIt) {
  StagingFile file = Make("the new release");
  const std::string path = file.path();
  auto sum = FileSha256(file.fd(), path);
  ASSERT_TRUE(sum) << sum.error().message;
  EXPECT_EQ(*sum, Sha256Hex("the new release"));
  ASSERT_TRUE(file.StillNamesThisFile());
  const Status st = file.RenameOver(target_.string());
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(ReadBytes(target_), "the new release");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(file.fd(), -1);  // closed: the file is about to be executed
}

// Whatever is done to the name after the download, the bytes that are checked
// are the downloaded ones, and a name that no longer leads to them is never
// put in place of the program (nor removed: it is not ours).
TEST_F(Staging, ANameThatLeadsElsewhereIsNeitherHashedNorPutInPlace) {
  enum class Swap { kReplaced, kRemoved, kSymlink };
  for (const Swap swap : {Swap::kReplaced, Swap::kRemoved, Swap::kSymlink}) {
    SCOPED_TRACE(static_cast<int>(swap));
    std::string path;
    {
      StagingFile file = Make("the verified release");
      path = file.path();
      const fs::path other = dir_.path() / "other";
      WriteBytes(other, "something else");
      switch (swap) {
        case Swap::kReplaced:
          fs::rename(other, path);
          break;
        case Swap::kRemoved:
          fs::remove(path);
          break;
        case Swap::kSymlink:
          fs::remove(path);
          fs::create_symlink(other, path);
          break;
      }
      auto sum = FileSha256(file.fd(), path);
      ASSERT_TRUE(sum) << sum.error().message;
      EXPECT_EQ(*sum, Sha256Hex("the verified release"));
      EXPECT_FALSE(file.StillNamesThisFile());
      const Status st = file.RenameOver(target_.string());
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, path + " no longer names the downloaded file");
      EXPECT_EQ(ReadBytes(target_), "the running program");
    }
    if (swap == Swap::kRemoved) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    } else {
      EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
      fs::remove(path);
    }
    fs::remove(dir_.path() / "other");
  }
}

}  // namespace
}  // namespace corvane::update
