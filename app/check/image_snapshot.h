// The image programmed is the image checked: the check before the run reads each phase's
// file whole, and the library gets that very content, as a private copy that it opens by
// path, instead of the station's file, which a shared folder can change or replace between
// the check and the phase.
//
// On Linux the copy is a sealed memory file (nothing can write, grow or shrink it) that the
// library opens through /proc/self/fd; where the kernel offers no sealing or /proc is not
// mounted, a read-only file in a private folder of the program's own. On Windows it is a
// temporary file that the system deletes when its last handle closes, held open without
// write sharing, so that no one can change it while it exists.
#pragma once

#include <string>
#include <string_view>

namespace burnbox {

class ImageSnapshot {
 public:
  ImageSnapshot() = default;
  ~ImageSnapshot();
  ImageSnapshot(ImageSnapshot&& other) noexcept;
  ImageSnapshot& operator=(ImageSnapshot&& other) noexcept;
  ImageSnapshot(const ImageSnapshot&) = delete;
  ImageSnapshot& operator=(const ImageSnapshot&) = delete;

  // A snapshot of `bytes`; an empty one (Valid() false) with `error` set when none can be
  // made. `name` only labels it where the system shows such things.
  static ImageSnapshot Of(std::string_view bytes, std::string_view name, std::string& error);

  bool Valid() const { return !path_.empty(); }
  // What the library opens; it fits the parameter record's 512-character path.
  const std::string& Path() const { return path_; }

 private:
  void Release();

  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
  std::string folder_;  // the private folder of the fallback; empty for a memory file
#endif
};

}  // namespace burnbox
