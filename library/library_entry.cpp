// What happens when libflashlink.so is loaded and unloaded: the platform is chosen, the
// link and its queue are made ready; at unload the link is shut down.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "link/hid_link.h"
#include "link/link_environment.h"

namespace flashlink {
namespace {

void ChoosePlatform() {
  // hidraw and the steady clock unless a simulator scenario is named.
  CurrentLinkEnvironment();
}

struct LibraryLifetime {
  LibraryLifetime() {
    // The link and queue exist before this object, so they outlive it.
    Link();
    Queue();
    ChoosePlatform();
    InitLink();
  }
  ~LibraryLifetime() { ShutdownLink(); }
  LibraryLifetime(const LibraryLifetime&) = delete;
  LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

const LibraryLifetime g_lifetime;

}  // namespace
}  // namespace flashlink
