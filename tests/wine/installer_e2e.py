#!/usr/bin/python3
"""End-to-end tests of the Windows installer under Wine, as a player with no
administrator rights meets it: a silent per-user install as a user who is not root,
the installed-apps entry, the Start-menu shortcut read back and the game played
through its target and working folder, an upgrade from an older version, a refused
downgrade and an uninstall that keeps the player's score.dat.

    installer_e2e.py --case install|upgrade --msi pelocades-<version>-win64.msi
                     --render RENDER [--render-under-wine] [--user nobody]

Each case has an Xvfb and a Wine prefix of its own, made by that user (as root: the
user named, `nobody` by default; otherwise the user running the test) in a folder
only that user can write. The older version of the upgrade case is built here from
the package's own files with tools/dist-msi.py, its readme marked so that the upgrade
shows in the installed files.
"""

import argparse
import os
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
import xharness as xh  # noqa: E402
from xharness import Failure, check  # noqa: E402
import run_e2e as e2e  # noqa: E402
import run_wine_e2e as wine_e2e  # noqa: E402

DIST_MSI = os.path.join(HERE, "..", "..", "tools", "dist-msi.py")
WINE_TIMEOUT = wine_e2e.WINE_TIMEOUT
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"  # where Wine lists it
PRODUCTS_KEY = "HKCU\\Software\\Microsoft\\Installer\\Products"
PACKAGE_FILES = ("LICENSE.txt", "README.txt", "pelocades.exe")
OLDER_MARK = b"\r\n(An older version, built by the installer test.)\r\n"


# ---- Reading the package and the shortcut -------------------------------------------------

def msi_tool(*argv):
    result = xh.run_program(argv, None, None, 60)
    check(result is not None and result.returncode == 0,
          f"{' '.join(argv)}: {result and result.stderr.decode(errors='replace').strip()}")
    return result.stdout.decode(errors="replace")


def msi_table(msi, table):
    """A table of the package as a list of {column: value}, as msiinfo exports it."""
    lines = msi_tool("msiinfo", "export", msi, table).replace("\r\n", "\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def msi_properties(msi):
    return {row["Property"]: row["Value"] for row in msi_table(msi, "Property")}


def msi_word_count(msi):
    """The summary information's word count ("Source"): bit 8 set means the package
    needs no elevated rights."""
    for line in msi_tool("msiinfo", "suminfo", msi).splitlines():
        if line.startswith("Source: "):
            return int(line.split()[1])
    raise Failure(f"{msi}: no word count in its summary information")


def unpack_msi(msi, folder):
    """The installed files and the icon stream of a package, into folder: gives
    ({name: path}, icon path)."""
    msi_tool("msiextract", "-C", os.path.join(folder, "files"), msi)
    os.makedirs(os.path.join(folder, "dump"))
    msi_tool("msidump", "-s", "-d", os.path.join(folder, "dump"), msi)
    files = {}
    for top, _, names in os.walk(os.path.join(folder, "files")):
        for name in names:
            files[name] = os.path.join(top, name)
    check(sorted(files) == sorted(PACKAGE_FILES), f"the package installs {sorted(files)}")
    icon = os.path.join(folder, "dump", "_Streams", "Icon.pelocades.ico")
    check(os.path.isfile(icon), "the package has no icon pelocades.ico")
    return files, icon


def read_shortcut(path):
    """(target, working folder) of a shell link (.lnk): the target from its link
    information (local base path and common suffix), the working folder from its
    string data."""
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) >= 76 and struct.unpack_from("<I", data, 0)[0] == 76
          and data[4:20] == bytes.fromhex("0114020000000000c000000000000046"),
          f"{path} is not a shell link")
    flags = struct.unpack_from("<I", data, 20)[0]
    unicode = bool(flags & 0x80)
    at = 76
    if flags & 0x1:  # a target ID list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x2:  # link information
        size, header, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, at)

        def c_string(offset, wide):
            if wide:
                end = offset
                while data[end:end + 2] != b"\0\0":
                    end += 2
                return data[offset:end].decode("utf-16-le")
            return data[offset:data.index(b"\0", offset)].decode("cp1252")

        if info_flags & 0x1:  # a local base path
            if header >= 0x24:
                base_w, suffix_w = struct.unpack_from("<II", data, at + 28)
                target = c_string(at + base_w, True) + c_string(at + suffix_w, True)
            else:
                target = c_string(at + base, False) + c_string(at + suffix, False)
        at += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative path"), (0x10, "working folder"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            width = 2 if unicode else 1
            raw = data[at + 2:at + 2 + count * width]
            strings[name] = raw.decode("utf-16-le" if unicode else "cp1252").rstrip("\0")
            at += 2 + count * width
    return target, strings.get("working folder"), strings.get("arguments", "")


def squished(guid):
    """A product code as Windows Installer's registry keys name it."""
    h = guid.strip("{}").replace("-", "")
    pairs = h[16:]
    return (h[7::-1] + h[11:7:-1] + h[15:11:-1]
            + "".join(pairs[i + 1] + pairs[i] for i in range(0, 16, 2))).upper()


def older_version(version):
    """A version below the given one: 1.0 gives 0.99, 1.2 gives 1.1, 2.0.1 gives 2.0.0."""
    parts = [int(p) for p in version.split(".")]
    for i in range(len(parts) - 1, -1, -1):
        if parts[i] > 0:
            parts[i] -= 1
            parts[i + 1:] = [99] * (len(parts) - i - 1)
            return ".".join(map(str, parts))
    raise Failure(f"no version is older than {version}")


# ---- The session: a user's own Wine prefix on an Xvfb --------------------------------------

class UserRenderer(e2e.Renderer):
    """pelocades_render.exe under Wine in the case's prefix, as its user, writing its
    pictures in a folder of that user's."""

    def __init__(self, path, workdir, session):
        super().__init__(path, workdir)
        self.session = session

    def run(self, *steps):
        status, out, err = self.session.wine(self.path, *map(str, steps), cwd=self.workdir)
        check(status == 0, f"pelocades_render {' '.join(map(str, steps))} failed: {err}")
        return out


class InstallerSession(e2e.Session):
    def __init__(self, args):
        super().__init__(args)
        if os.getuid() == 0:
            user = pwd.getpwnam(args.user)
            check(user.pw_uid != 0, "the installer is tested as a user who is not root")
            self.run_as = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                           "--clear-groups", "--"]
        else:
            user = pwd.getpwuid(os.getuid())
            self.run_as = []
        self.user = user.pw_name
        self.uid, self.gid = user.pw_uid, user.pw_gid
        # A home of the user's own, in a folder the user can reach.
        self.home = None
        for parent in (tempfile.gettempdir(), "/tmp"):
            home = tempfile.mkdtemp(prefix="pelocades-installer-", dir=parent)
            os.chown(home, user.pw_uid, user.pw_gid)
            if self.as_user(["test", "-w", home]) == 0:
                self.home = home
                break
            shutil.rmtree(home)
        check(self.home is not None, f"no temporary folder that {self.user} can write")
        self.prefix = os.path.join(self.home, "prefix")
        self.profile = os.path.join(self.prefix, "drive_c", "users", self.user)
        if args.render_under_wine:
            pictures = os.path.join(self.home, "pictures")
            os.mkdir(pictures)
            os.chown(pictures, user.pw_uid, user.pw_gid)
            self.renderer = UserRenderer(self.give(args.render), pictures, self)
        self.server = False

    def as_user(self, argv):
        result = xh.run_program([*self.run_as, *argv], "/", None, 30)
        return None if result is None else result.returncode

    def give(self, path, name=None):
        """A copy of a file in the user's home, which the user can read."""
        folder = os.path.join(self.home, "given")
        os.makedirs(folder, exist_ok=True)
        os.chown(folder, self.uid, self.gid)
        copy = os.path.join(folder, name or os.path.basename(path))
        shutil.copyfile(path, copy)
        os.chown(copy, self.uid, self.gid)
        return copy

    def __exit__(self, kind, value, tb):
        for p in self.programs:
            p.kill()
        if self.server:
            for step in ("-k", "-w"):
                try:
                    subprocess.run([*self.run_as, "wineserver", step], cwd=self.home,
                                   env=self.env(display=False), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=15)
                except subprocess.TimeoutExpired:
                    pass
        if self.xs:
            self.xs.stop()
        shutil.rmtree(self.home, ignore_errors=True)
        return self.scratch.__exit__(kind, value, tb)

    def env(self, display=True):
        """Wine in the user's prefix, with the user's home, on the case's display (the
        first program of a Wine server sets up the desktop every later one gets), and
        no menu entries of the host's made for the shortcut."""
        base = {k: v for k, v in os.environ.items()
                if not k.startswith(("XDG_", "WINE")) and k not in (
                    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "HOME", "USER", "LOGNAME")}
        env = wine_e2e.wine_env(self.prefix, base)
        env["WINEDLLOVERRIDES"] += ";winemenubuilder.exe=d"
        env.update(HOME=self.home, USER=self.user, LOGNAME=self.user)
        if display:
            env["DISPLAY"] = self.display().name
        return env

    def start_prefix(self):
        """Makes the user's prefix, lets what wineboot started end (it still writes the
        prefix for a while after it returns: a program started then has been seen not to
        find reg.exe), and starts the prefix's Wine server to stay up for the whole case:
        programs started one after another then never meet a server that is just ending.
        wineboot runs with no display; the case's first program sets up the desktop on
        the case's display."""
        started = time.monotonic()
        os.mkdir(self.prefix)
        os.chown(self.prefix, self.uid, self.gid)
        self.server = True
        status, _, err = self.wine_command(["wineboot", "-i"], display=False)
        check(status == 0, f"making the Wine prefix as {self.user}: status {status}: {err}")
        check(os.path.isdir(self.profile), f"the prefix has no profile folder {self.profile}")
        # Both go on in the background or wait for it: with no pipe of ours open, so that
        # nothing here waits for a pipe to close.
        for argv, what in ((["wineserver", "-w"], "the new prefix's Wine server to end"),
                           (["wineserver", "-p120"], "starting the Wine server")):
            try:
                status = subprocess.run([*self.run_as, *argv], cwd=self.home,
                                        env=self.env(display=False),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, timeout=60).returncode
            except subprocess.TimeoutExpired:
                raise Failure(f"waiting for {what}: still running after 60 s")
            check(status == 0, f"{what}: status {status}")
        print(f"made the Wine prefix as {self.user} in {time.monotonic() - started:.1f} s")

    def wine_command(self, argv, cwd=None, timeout=WINE_TIMEOUT, display=True):
        """Runs a Wine command as the user to its end: (status, stdout, stderr) as text."""
        status, out, err = wine_e2e.run_logged([*self.run_as, *argv], cwd or self.home,
                                               self.env(display), timeout, self.workdir)
        check(status is not None, f"{' '.join(argv)}: still running after {timeout} s")
        return status, out.decode(errors="replace"), err.decode(errors="replace").strip()

    def wine(self, *argv, cwd=None):
        return self.wine_command(["wine", *argv], cwd)

    def msiexec(self, *argv):
        """msiexec as the user, timed; gives its status."""
        started = time.monotonic()
        status, _, err = self.wine("msiexec", *argv)
        print(f"msiexec {' '.join(argv)}: status {status} in {time.monotonic() - started:.1f} s")
        return status

    def windows_path(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def unix_path(self, windows):
        check(windows[:3].upper() == "C:\\", f"{windows} is not on drive C:")
        return os.path.join(self.prefix, "drive_c", *[p for p in windows[3:].split("\\") if p])

    # -- what a player sees of the installed game

    def installed_products(self):
        """The installed-apps list as (product code, name) pairs."""
        status, out, err = self.wine("uninstaller", "--list")
        check(status == 0, f"uninstaller --list: status {status}: {err}")
        return [tuple(line.split("|||", 1)) for line in out.splitlines() if "|||" in line]

    def registry(self, key):
        """The values of a registry key as {name: text}, or None when there is no key."""
        status, out, _ = self.wine("reg", "query", key)
        if status != 0:
            return None
        values = {}
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values

    def installed_entry(self, version, icon):
        """The one entry in the installed-apps list: Pelocades of the given version by
        its authors, with the game's icon. Gives its product code and uninstall command."""
        products = self.installed_products()
        check(len(products) == 1 and products[0][1] == "Pelocades",
              f"the installed-apps list holds {products}, not Pelocades alone")
        code = products[0][0]
        entry = self.registry(f"{UNINSTALL_KEY}\\{code}")
        check(entry is not None, f"no uninstall entry for {code}")
        for name, want in (("DisplayName", "Pelocades"), ("DisplayVersion", version),
                           ("Publisher", "The Pelocades authors")):
            check(entry.get(name) == want, f"installed-apps entry: {name} is {entry.get(name)!r}, not {want!r}")
        product = self.registry(f"{PRODUCTS_KEY}\\{squished(code)}")
        check(product and product.get("ProductIcon"), f"no icon registered for {code}: {product}")
        with open(self.unix_path(product["ProductIcon"]), "rb") as f, open(icon, "rb") as g:
            check(f.read() == g.read(), "the installed-apps entry's icon is not the game's")
        return code, entry.get("UninstallString", "")

    @property
    def local(self):
        return os.path.join(self.profile, "AppData", "Local")

    @property
    def program_folder(self):
        return os.path.join(self.local, "Programs", "Pelocades")

    @property
    def data_folder(self):
        return os.path.join(self.local, "Pelocades")

    @property
    def shortcut(self):
        return os.path.join(self.profile, "AppData", "Roaming", "Microsoft", "Windows",
                            "Start Menu", "Programs", "Pelocades.lnk")

    def read_start_menu(self):
        """The Start-menu shortcut's target and working folder: the installed program,
        run in the player's data folder."""
        check(os.path.isfile(self.shortcut), f"no Start-menu shortcut {self.shortcut}")
        target, folder, arguments = read_shortcut(self.shortcut)
        home = f"C:\\users\\{self.user}\\AppData\\Local"
        check(target == f"{home}\\Programs\\Pelocades\\pelocades.exe",
              f"the shortcut starts {target!r}")
        check(folder is not None and folder.rstrip("\\") == f"{home}\\Pelocades",
              f"the shortcut starts it in {folder!r}")
        check(arguments == "", f"the shortcut gives arguments {arguments!r}")
        check(os.path.isdir(self.unix_path(folder)), f"the shortcut's working folder {folder} is missing")
        return target, folder

    def play_from_start_menu(self, best, hold=None):
        """Starts the shortcut's target in its working folder as the user: the start-up
        screen shows `best`; with `hold`, a hold of that many seconds, saved. Gives the
        score.dat in the data folder after Esc."""
        target, folder = self.read_start_menu()
        xs = self.display()
        program = xs.launch([*self.run_as, "wine", target], self.unix_path(folder), env=self.env(),
                            logdir=self.workdir, tag=f"run{len(self.programs) + 1}")
        self.programs.append(program)
        window = wine_e2e.WineWindow(xs, program, program.pid, None, None).refind(timeout=20)
        window.focus()
        game = e2e.Game(xs, program, window)
        self.expect_screen(game, self.startup_picture(best), f"start-up screen with the best {best}")
        if hold is not None:
            _, best = self.hold_space(game, best, hold)
        self.end_with_esc(game)
        record = os.path.join(self.data_folder, "score.dat")
        check(os.path.isfile(record), f"no score.dat in the data folder {self.data_folder}")
        with open(record, "rb") as f:
            data = f.read()
        check(data == (self.record(best) if best else data), f"score.dat holds {data.hex()}, not {best}")
        check(not os.path.exists(os.path.join(self.program_folder, "score.dat")),
              "score.dat was written in the program's folder")
        return best, data

    def installed_files(self):
        check(os.path.isdir(self.program_folder), f"no program folder {self.program_folder}")
        names = sorted(os.listdir(self.program_folder))
        check(names == sorted(PACKAGE_FILES), f"the program folder holds {names}")
        return {name: open(os.path.join(self.program_folder, name), "rb").read() for name in names}


def check_package(msi):
    """What makes it a per-user package that asks for no administrator."""
    properties = msi_properties(msi)
    check("ALLUSERS" not in properties, f"the package sets ALLUSERS={properties.get('ALLUSERS')}")
    check(msi_word_count(msi) & 8, "the package's summary says it needs elevated rights")
    return properties


# ---- The cases --------------------------------------------------------------------------------

def case_install(s):
    """A silent install as the user, the installed-apps entry, the game played from the
    Start menu into its data folder, an uninstall that leaves only score.dat, and a
    reinstall that finds the best again."""
    properties = check_package(s.args.msi)
    version = properties["ProductVersion"]
    files, icon = unpack_msi(s.args.msi, s.scratch.folder("package"))
    msi = s.windows_path(s.give(s.args.msi))
    s.start_prefix()

    check(s.msiexec("/i", msi, "/qn") == 0, "the silent install failed")
    code, uninstall = s.installed_entry(version, icon)
    check(code == properties["ProductCode"], f"installed as {code}, the package is {properties['ProductCode']}")
    for name, data in s.installed_files().items():
        with open(files[name], "rb") as f:
            check(data == f.read(), f"the installed {name} is not the package's")
    check(os.listdir(s.data_folder) == [], f"the new data folder holds {os.listdir(s.data_folder)}")

    best, record = s.play_from_start_menu(0, hold=0.6)
    check(best > 0, "the hold scored nothing")
    print(f"played from the Start menu: score.dat in {os.path.relpath(s.data_folder, s.prefix)}")

    # Uninstalled with the command the installed-apps list gives.
    command = uninstall.split()
    check(len(command) == 2 and command[0].lower() == "msiexec.exe" and command[1].upper() == f"/X{code}",
          f"the uninstall command is {uninstall!r}")
    check(s.msiexec(command[1], "/qn") == 0, "the uninstall failed")
    check(s.installed_products() == [], f"after the uninstall the list holds {s.installed_products()}")
    check(not os.path.exists(s.program_folder), "the program's folder is still there")
    check(not os.path.exists(s.shortcut), "the Start-menu shortcut is still there")
    check(s.registry("HKCU\\Software\\Pelocades") in (None, {}), "the installer's registry values are still there")
    check(sorted(os.listdir(s.data_folder)) == ["score.dat"], f"the data folder holds {os.listdir(s.data_folder)}")
    with open(os.path.join(s.data_folder, "score.dat"), "rb") as f:
        check(f.read() == record, "the uninstall changed score.dat")

    check(s.msiexec("/i", msi, "/qn") == 0, "installing again failed")
    s.play_from_start_menu(best)
    print(f"installed again: the best {best} is still there")


def case_upgrade(s):
    """An older version installed and played, then this one over it: one entry, the
    new files, the best kept. Then the older one again: refused, nothing changed."""
    properties = check_package(s.args.msi)
    version = properties["ProductVersion"]
    files, icon = unpack_msi(s.args.msi, s.scratch.folder("package"))

    # The older version: the same files, its readme marked.
    older = older_version(version)
    folder = s.scratch.folder("older")
    for name, path in files.items():
        shutil.copyfile(path, os.path.join(folder, name))
    with open(os.path.join(folder, "README.txt"), "ab") as f:
        f.write(OLDER_MARK)
    older_msi = os.path.join(s.workdir, f"pelocades-{older}-win64.msi")
    result = subprocess.run([sys.executable, DIST_MSI, older_msi, "--version", older, "--icon", icon,
                             "--epoch", "1798156800", folder], capture_output=True, text=True,
                            timeout=120)
    check(result.returncode == 0, f"building the older installer: {result.stderr.strip()}")
    older_properties = msi_properties(older_msi)
    check(older_properties["UpgradeCode"].upper() == properties["UpgradeCode"].upper()
          and older_properties["ProductCode"] != properties["ProductCode"],
          "the older package is not an older version of the same product")
    older_msi = s.windows_path(s.give(older_msi))
    msi = s.windows_path(s.give(s.args.msi))
    s.start_prefix()

    check(s.msiexec("/i", older_msi, "/qn") == 0, f"installing {older} failed")
    s.installed_entry(older, icon)
    check(s.installed_files()["README.txt"].endswith(OLDER_MARK), f"{older}'s readme is not installed")
    best, record = s.play_from_start_menu(0, hold=0.5)

    check(s.msiexec("/i", msi, "/qn") == 0, f"the upgrade from {older} to {version} failed")
    code, _ = s.installed_entry(version, icon)
    check(code == properties["ProductCode"], f"after the upgrade {code} is installed")
    installed = s.installed_files()
    for name, data in installed.items():
        with open(files[name], "rb") as f:
            check(data == f.read(), f"after the upgrade {name} is not {version}'s")
    with open(os.path.join(s.data_folder, "score.dat"), "rb") as f:
        check(f.read() == record, "the upgrade changed score.dat")
    s.play_from_start_menu(best)
    print(f"upgraded from {older} to {version}: one entry, its files, the best {best} kept")

    status = s.msiexec("/i", older_msi, "/qn")
    check(status != 0, f"installing {older} over {version} was not refused")
    s.installed_entry(version, icon)
    check(s.installed_files() == installed, f"the refused {older} changed the installed files")
    s.read_start_menu()
    print(f"{older} over {version}: refused with status {status}, {version} left as it was")


CASES = {"install": case_install, "upgrade": case_upgrade}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--msi", required=True, help="the installer under test")
    parser.add_argument("--render", required=True, help="pelocades_render (for this machine, or .exe)")
    parser.add_argument("--render-under-wine", action="store_true",
                        help="the render tool is a Windows program")
    parser.add_argument("--user", default="nobody", help="who installs, when run as root")
    parser.add_argument("--docs-dir", default=os.path.join(HERE, "..", "..", "docs"))
    args = parser.parse_args()
    args.msi = os.path.abspath(args.msi)
    args.render = os.path.abspath(args.render)
    args.program = None
    xh.terminate_on_sigterm()
    return xh.run_case(args.case, CASES[args.case], lambda: InstallerSession(args), " under Wine")


if __name__ == "__main__":
    sys.exit(main())
