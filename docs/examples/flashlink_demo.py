#!/usr/bin/env python3
"""Runs Burnbox's demo through Flashlink's C interface (flashlink_c.h), with Python's ctypes.

A test rig's script in the form a station runs it: it reads a station's settings (IAP.ini),
then runs the phases they enable, each as the update program runs it (set the parameters,
connect, configure the bridge, execute, release the bridge, disconnect): the boot code, the
wait for the chips to take it, the firmware, then the recalibration after its delay. It says
the library's errors and notices, and exits with 0 when every phase passed, otherwise with the failing
result code's magnitude (-109 gives 109), as burnbox-cli does.

    flashlink_demo.py [--library PATH] [--settings IAP.ini] [--simulate SCENARIO]

Without options it takes the installed library, the installed demo's settings and its
simulated bridge board (/usr/share/burnbox/demo). Only Python's standard library is used.
"""

import argparse
import configparser
import ctypes
import ctypes.util
import os
import sys
import time

DEMO = "/usr/share/burnbox/demo"

RESULT_OK = 1
MESSAGE_ERROR = 0
MESSAGE_INFO = 1
MESSAGE_NOTICE = 2
MESSAGE_PROGRESS = 3
MESSAGE_CHIP_START = 4
# The chips as the chip-start message numbers them.
CHIPS = ("master", "slave 1", "slave 2")


class Params(ctypes.Structure):
    """FlashlinkParams: the parameter record; size first."""

    _fields_ = [(name, ctypes.c_int32) for name in (
        "size", "viaBridge", "vddLevel", "vioLevel", "pid", "interfaceType", "newIap",
        "masterAddr", "slave1Addr", "slave2Addr", "pageDelayMs", "updateBootCode",
        "eraseMode", "eraseFrom", "eraseTo", "eraseValue", "rekMode")] + [
        ("filePath", ctypes.c_char * 512)]


class Failure(ctypes.Structure):
    """FlashlinkFailure: what the latest call came to, as fields."""

    _fields_ = [(name, ctypes.c_int32) for name in (
        "size", "result", "chip", "pagesWritten", "pageCount", "systemError", "deviceGone")]


MessageFunction = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p)


def load_library(path):
    if path is None:
        path = ctypes.util.find_library("flashlink") or "libflashlink.so.1"
    lib = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    lib.FlashlinkCreate.restype = handle
    lib.FlashlinkCreate.argtypes = []
    lib.FlashlinkDestroy.restype = None
    lib.FlashlinkDestroy.argtypes = [handle]
    lib.FlashlinkDefaultParams.restype = None
    lib.FlashlinkDefaultParams.argtypes = [ctypes.POINTER(Params)]
    lib.FlashlinkSetParams.argtypes = [handle, ctypes.POINTER(Params)]
    for name in ("FlashlinkConnect", "FlashlinkDisconnect", "FlashlinkExecute",
                 "FlashlinkConfigureTarvoBridge", "FlashlinkUnConfigureTarvoBridge"):
        getattr(lib, name).argtypes = [handle]
        getattr(lib, name).restype = ctypes.c_int
    lib.FlashlinkGetVersion.restype = ctypes.c_double
    lib.FlashlinkGetVersion.argtypes = [handle]
    lib.FlashlinkSetMessageCallback.restype = None
    lib.FlashlinkSetMessageCallback.argtypes = [MessageFunction, ctypes.c_void_p]
    lib.FlashlinkLastFailure.argtypes = [ctypes.POINTER(Failure)]
    lib.FlashlinkResultCodeName.restype = ctypes.c_char_p
    lib.FlashlinkResultCodeName.argtypes = [ctypes.c_int]
    return lib


class Settings:
    """The [IAP] keys a run needs, read as Burnbox reads them (missing keys take its
    defaults; addresses and the product ID are hexadecimal)."""

    def __init__(self, path):
        parser = configparser.ConfigParser(interpolation=None, strict=False,
                                           comment_prefixes=(";", "#"))
        with open(path, encoding="utf-8-sig") as file:
            parser.read_file(file)
        section = parser["IAP"] if parser.has_section("IAP") else {}
        # The program folder holds IAP/IAP.ini: the settings' relative paths start there.
        folder = os.path.dirname(os.path.dirname(os.path.abspath(path)))

        def number(key, default, base=10):
            return int(section.get(key.lower(), default).strip(), base)

        def file_path(key):
            text = section.get(key.lower(), "").strip().replace("\\", "/")
            return text if os.path.isabs(text) else os.path.normpath(os.path.join(folder, text))

        self.via_bridge = number("WIN8_BRIDGE", "1") != 1
        self.new_iap = number("NEW_IAP", "1")
        self.interface = number("INTERFACE", "1")
        self.addresses = [number(key, "0", 16) for key in ("MASTER_ADDR", "SLAVE1_ADDR",
                                                           "SLAVE2_ADDR")]
        self.pid = number("PID", "0", 16)
        self.vdd = number("VDD", "1")
        self.vio = number("VIO", "1")
        self.boot_code = file_path("BC_FILE_PATH") if number("Update_Boot_Code", "0") == 1 else None
        self.boot_code_wait = number("Update_BC_Time", "1")
        self.firmware = file_path("FW_FILE_PATH") if number("Update_FW", "0") == 1 else None
        self.rek_delay = number("REK_DELAY_TIME", "0")


class Station:
    def __init__(self, lib, settings):
        self.lib = lib
        self.settings = settings
        self.chips_done = 0
        self.pages = 0
        # Kept as long as the library may call it.
        self.callback = MessageFunction(self.on_message)
        lib.FlashlinkSetMessageCallback(self.callback, None)
        self.handle = lib.FlashlinkCreate()
        if not self.handle:
            raise MemoryError("no Flashlink handle")

    def on_message(self, text, kind, _user_data):
        text = text.decode("utf-8", "replace")
        if kind == MESSAGE_PROGRESS:
            page, count = (int(part) for part in text.split("/"))
            if page == count == self.pages:
                self.chips_done += 1
        elif kind == MESSAGE_CHIP_START:
            print(f"  {CHIPS[int(text)]}", flush=True)
        elif kind == MESSAGE_ERROR:
            print("  error:", text, flush=True)
        elif kind == MESSAGE_NOTICE or (kind == MESSAGE_INFO and text.startswith("Simulated")):
            # The rest of the library's information is for a log: each page, each answer.
            print(" ", text, flush=True)

    def phase(self, name, path=None, rek=False):
        lib = self.lib
        params = Params()
        lib.FlashlinkDefaultParams(ctypes.byref(params))
        params.viaBridge = int(self.settings.via_bridge)
        params.newIap = self.settings.new_iap
        params.interfaceType = self.settings.interface
        params.masterAddr, params.slave1Addr, params.slave2Addr = self.settings.addresses
        params.pid = self.settings.pid
        params.vddLevel = self.settings.vdd
        params.vioLevel = self.settings.vio
        params.rekMode = int(rek)
        chips = sum(1 for address in self.settings.addresses if address != 0)
        self.chips_done = 0
        self.pages = 0
        if path is not None:
            params.filePath = os.fsencode(path)
            self.pages = os.path.getsize(path) // 132
        print(f"{name}: {path or 'the touch controller'}", flush=True)
        result = lib.FlashlinkSetParams(self.handle, ctypes.byref(params))
        if result == RESULT_OK:
            result = lib.FlashlinkConnect(self.handle)
        if result > 0:
            if params.viaBridge:
                lib.FlashlinkConfigureTarvoBridge(self.handle)
            result = lib.FlashlinkExecute(self.handle)
            if params.viaBridge:
                lib.FlashlinkUnConfigureTarvoBridge(self.handle)
            lib.FlashlinkDisconnect(self.handle)
        failure = Failure(size=ctypes.sizeof(Failure))
        if result <= 0 and lib.FlashlinkLastFailure(ctypes.byref(failure)) == 1 \
                and failure.chip >= 0:
            print(f"{name}: stopped on the {CHIPS[failure.chip]} after {failure.pagesWritten} of "
                  f"{failure.pageCount} pages", flush=True)
        if result > 0 and path is not None and self.chips_done != chips:
            # The library called it done, but not every chip told its image's last page.
            print(f"{name}: {self.chips_done} of {chips} chips told their last page", flush=True)
            return -1
        name_of = lib.FlashlinkResultCodeName(result).decode()
        print(f"{name}: result {result} ({name_of})", flush=True)
        return result

    def run(self):
        # A simulator on the virtual clock (FLASHLINK_SIM_CLOCK=virtual) needs no real waits.
        virtual = os.environ.get("FLASHLINK_SIM_CLOCK") == "virtual"
        settings = self.settings
        if settings.boot_code is not None:
            result = self.phase("boot code", settings.boot_code)
            if result <= 0:
                return result
            if not virtual:
                time.sleep(max(settings.boot_code_wait, 0))
        if settings.firmware is not None:
            result = self.phase("firmware", settings.firmware)
            if result <= 0:
                return result
        if settings.rek_delay != 0:
            if not virtual:
                time.sleep(max(settings.rek_delay, 0))
            result = self.phase("recalibration", rek=True)
            if result <= 0:
                return result
        return RESULT_OK

    def close(self):
        self.lib.FlashlinkDestroy(self.handle)
        self.lib.FlashlinkSetMessageCallback(MessageFunction(), None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--library", help="libflashlink.so.1 (default: the installed one)")
    parser.add_argument("--settings", default=os.path.join(DEMO, "IAP", "IAP.ini"))
    parser.add_argument("--simulate", default=os.path.join(DEMO, "simulator.ini"),
                        help="the simulated device's scenario; empty for real devices")
    options = parser.parse_args()
    # Read by the library when its first handle is made.
    if options.simulate:
        os.environ["FLASHLINK_SIMULATE"] = options.simulate
    try:
        settings = Settings(options.settings)
    except (OSError, ValueError, configparser.Error) as problem:
        print(f"settings {options.settings}: {problem}", file=sys.stderr)
        return 78
    lib = load_library(options.library)
    station = Station(lib, settings)
    print(f"Flashlink {lib.FlashlinkGetVersion(station.handle):.2f}", flush=True)
    try:
        result = station.run()
    finally:
        station.close()
    print("passed" if result == RESULT_OK else f"failed: {result}", flush=True)
    return 0 if result == RESULT_OK else abs(result)


if __name__ == "__main__":
    sys.exit(main())
