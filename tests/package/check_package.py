"""Checks the Debian package that scripts/package builds: its control data (library
dependencies from shlibdeps), that it holds every installed file, that the programs run from an
extracted copy, and that the desktop entry and the AppStream metainfo pass their validators.

Environment (set by CTest):
    DEPTHDECK_DEB_DIR      directory holding depthdeck_<version>_<arch>.deb (the repo's build/)
    DEPTHDECK_VERSION      the project version
"""

from __future__ import annotations

import configparser
import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

APP_ID = "com.korvane.depthdeck"
ICON_SIZES = (16, 32, 48, 64, 128, 256)
EXPECTED_FILES = [
    "usr/bin/depthdeck",
    "usr/bin/depthdeck-relay-sim",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    "usr/share/man/man1/depthdeck.1.gz",
    "usr/share/man/man1/depthdeck-relay-sim.1.gz",
] + [f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES]


def run(*cmd: str, **kw) -> subprocess.CompletedProcess:
    return subprocess.run(list(cmd), capture_output=True, text=True, timeout=120, **kw)


def png_size(path: str) -> tuple[int, int]:
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


class DebianPackage(unittest.TestCase):
    deb = ""
    root = ""

    @classmethod
    def setUpClass(cls):
        version = os.environ.get("DEPTHDECK_VERSION", "")
        pattern = os.path.join(os.environ.get("DEPTHDECK_DEB_DIR", "build"),
                               f"depthdeck_{version}_*.deb")
        found = sorted(glob.glob(pattern))
        if not found:
            raise AssertionError(f"no package matches {pattern}: run scripts/package first")
        cls.deb = found[-1]
        cls.tmp = tempfile.mkdtemp(prefix="depthdeck-package-")
        cls.root = os.path.join(cls.tmp, "root")
        extracted = run("dpkg-deb", "-x", cls.deb, cls.root)
        if extracted.returncode != 0:
            raise AssertionError("dpkg-deb -x failed: " + extracted.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def path(self, relative: str) -> str:
        return os.path.join(self.root, relative)

    def test_control_names_the_library_dependencies(self):
        info = run("dpkg-deb", "--info", self.deb)
        self.assertEqual(info.returncode, 0, info.stderr)
        fields = dict(re.findall(r"^ ([A-Za-z-]+): (.*)$", info.stdout, re.MULTILINE))
        self.assertEqual(fields.get("Package"), "depthdeck")
        self.assertEqual(fields.get("Version"), os.environ.get("DEPTHDECK_VERSION"))
        depends = fields.get("Depends", "")
        # From dpkg-shlibdeps: the libraries the two executables link against.
        for library in ("libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libssl3",
                        "libspdlog1.10", "libboost-json1.81.0"):
            self.assertIn(library, depends, f"Depends: {depends}")
        self.assertRegex(depends, r"libc6 \(>= [0-9.]+\)")

    def test_contents_list_every_installed_file(self):
        contents = run("dpkg-deb", "--contents", self.deb)
        self.assertEqual(contents.returncode, 0, contents.stderr)
        listed = {line.split()[-1].lstrip("./") for line in contents.stdout.splitlines()
                  if line.strip()}
        for relative in EXPECTED_FILES:
            self.assertIn(relative, listed)
        for program in ("usr/bin/depthdeck", "usr/bin/depthdeck-relay-sim"):
            line = next(l for l in contents.stdout.splitlines() if l.endswith("./" + program))
            self.assertTrue(line.startswith("-rwxr-xr-x root/root"), line)

    def test_programs_run_from_the_extracted_package(self):
        version = run(self.path("usr/bin/depthdeck"), "--version", env={"PATH": "/usr/bin:/bin"})
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertEqual(version.stdout, f"depthdeck {os.environ.get('DEPTHDECK_VERSION')}\n")
        sim = run(self.path("usr/bin/depthdeck-relay-sim"), "--help")
        self.assertEqual(sim.returncode, 0, sim.stderr)
        self.assertIn("--port", sim.stdout)

    def test_desktop_entry_validates(self):
        entry = self.path(f"usr/share/applications/{APP_ID}.desktop")
        checked = run("desktop-file-validate", entry)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout.strip(), "", "no warnings either")
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry, encoding="utf-8")
        desktop = parser["Desktop Entry"]
        # The end-to-end window test reads the real window's WM_CLASS against this entry.
        self.assertEqual(desktop["StartupWMClass"], APP_ID)
        self.assertEqual(desktop["Icon"], APP_ID)
        self.assertTrue(os.access(self.path("usr/bin/" + desktop["Exec"].split()[0]), os.X_OK))

    def test_metainfo_validates(self):
        metainfo = self.path(f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        checked = run("appstreamcli", "validate", "--no-net", metainfo)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f"<launchable type=\"desktop-id\">{APP_ID}.desktop</launchable>", text)
        self.assertIn(f"<release version=\"{os.environ.get('DEPTHDECK_VERSION')}\"", text)

    def test_icons_have_their_sizes(self):
        for n in ICON_SIZES:
            self.assertEqual(png_size(self.path(f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png")),
                             (n, n))

    def test_man_pages_cover_options_keys_files_and_environment(self):
        for page in ("depthdeck", "depthdeck-relay-sim"):
            with gzip.open(self.path(f"usr/share/man/man1/{page}.1.gz"), "rt",
                           encoding="utf-8") as f:
                text = f.read()
            for section in ("NAME", "SYNOPSIS", "OPTIONS", "KEYS", "FILES", "ENVIRONMENT"):
                self.assertIn(".SH " + section, text, f"{page}.1 lacks {section}")
            self.assertNotIn("@PROJECT_VERSION@", text)
            title = next(line for line in text.splitlines() if line.startswith(".TH "))
            self.assertIn(f"\"depthdeck {os.environ.get('DEPTHDECK_VERSION')}\"", title)
            if shutil.which("groff"):
                lint = run("groff", "-man", "-Tutf8", "-ww", "-z",
                           input=text, env=dict(os.environ, LC_ALL="C.UTF-8"))
                self.assertEqual(lint.stderr, "", f"{page}.1: {lint.stderr}")
        with gzip.open(self.path("usr/share/man/man1/depthdeck.1.gz"), "rt",
                       encoding="utf-8") as f:
            text = f.read()
        for needle in ("depthdeck\\-view.json", "depthdeck\\-gui.json", "Ctrl+0", "NO_COLOR",
                       "\\-\\-version"):
            self.assertIn(needle, text)
        # Each option kept for other front ends says that it does nothing here.
        for option in ("host", "port", "client\\-id", "direct", "chart", "log\\-level",
                       "log\\-file"):
            entry = text.split("\\-\\-" + option, 1)[1].split(".TP", 1)[0]
            self.assertIn("(accepted, no effect here)", entry, option)


if __name__ == "__main__":
    unittest.main(verbosity=2)
