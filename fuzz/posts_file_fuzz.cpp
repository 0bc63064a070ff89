// SPDX-License-Identifier: GPL-3.0-or-later
// posts.dat images of any size and content, through the real loader and
// writer: the result code follows from the size alone; every record loads
// whole, with its texts ended within their fields and no table row; and saving
// what was loaded gives back the image with only its meaningless bytes zeroed
// (the last byte of each text field and the table-row reference).

#include <cstdint>
#include <string>

#include "core/files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InFolder folder;
  fuzz::WriteFile("posts.dat", data, size);
  ForumData loaded;
  const int code = LoadPosts(loaded);
  const int expected = size < kPostRecordSize        ? kFileNothing
                       : size % kPostRecordSize != 0 ? kFileBadSize
                                                     : kFileOk;
  fuzz::Check(code == expected, "the code follows from the size");
  fuzz::Check(loaded.posts_file_read == (code == kFileOk || size == 0),
              "only a file read whole, or an empty one, may be replaced by an empty list");
  if (code != kFileOk) {
    fuzz::Check(loaded.post_list.empty(), "a refused file loads no record");
    return 0;
  }
  fuzz::Check(loaded.post_list.size() == size / kPostRecordSize, "one record per 534 bytes");

  std::string normal(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at < size; at += kPostRecordSize) {
    normal[at + 254] = '\0';
    normal[at + 521] = '\0';
    normal.replace(at + 530, 4, 4, '\0');
  }
  for (const SPostInfo* post : loaded.post_list) {
    fuzz::Check(post->list_item == nullptr, "no table row comes from the file");
    fuzz::Check(post->title[254] == '\0' && post->session[254] == '\0',
                "texts end within the field");
  }
  fuzz::Check(SavePosts(loaded) == kFileOk, "what was loaded can be saved");
  fuzz::Check(fuzz::ReadFile("posts.dat") == normal, "saving gives back the image");
  return 0;
}
