// CWinAppEx: the application base that lets only one copy of the program run. The first
// copy creates a mutex named by the program's unique id and keeps it for its whole life; a
// later copy finds the mutex there, wakes the first with a registered window message
// broadcast to the top-level windows (handing it a file name in a global atom when it was
// given one) and ends. The first copy's modal loop passes the message through the
// application's pre-translation, which brings its window to the front.
#pragma once

#include "app/win32/win_app.h"

namespace burnbox::win32 {

class CWinAppEx : public CWinApp {
 public:
  CWinAppEx() = default;
  ~CWinAppEx() override;

  // Every message whose id is the registered message goes to OnAnotherInstanceMessage (and
  // is not dispatched); every other to the base.
  bool PreTranslateMessage(MSG* msg) override;

  // True when this copy may run: it is the first (it then holds the mutex), the mutex
  // could not be made, or its command line asks for something other than a plain start or
  // opening a file. False when another copy runs; that copy has been woken. A null `uid`
  // lets the copy run unguarded.
  virtual bool InitSingleInstance(const char* uid);
  // The first copy's side: another copy was started (with a file name in the atom of the
  // message's first parameter, when it was given one). Brings the main window to the
  // front, restored if it was minimised. Always true.
  virtual bool OnAnotherInstanceMessage(MSG* msg);

  // Broadcasts the registered message to the top-level windows of the applications (of
  // every desktop, when the privilege for that can be had); true unless the broadcast
  // failed.
  bool NotifyFirstInstance(ATOM atom);
  // Tries to enable SeTcbPrivilege in the process's token.
  static bool EnableTcbPrivilege();

  UINT InstanceMessage() const { return m_instanceMsg; }

 private:
  UINT m_instanceMsg = 0;
};

}  // namespace burnbox::win32
