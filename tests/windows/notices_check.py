"""Checks THIRD-PARTY-NOTICES.txt against what the Windows build put into Valdenne.exe, and
the way the notices find it.

    notices_check.py <source dir> <build dir>

Run by Debian's /usr/bin/python3 after the Windows build.
"""

import os
import pathlib
import struct
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
BUILD = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else "build/windows").resolve()
sys.path.insert(0, str(SOURCE / "installer"))

import third_party_notices  # noqa: E402

# What the program is known to carry, whatever the derivation finds: (library, a file of it
# in the link map or the headers, words of its licence the notices must hold).
KNOWN = [
    ("C++ run time", "libstdc++.a", "GCC RUNTIME LIBRARY EXCEPTION"),
    ("GCC run time", "libgcc.a", "GCC RUNTIME LIBRARY EXCEPTION"),
    ("winpthreads", "libpthread.a", "mingw-w64-libraries/winpthreads/"),
    ("nlohmann/json", "/usr/include/nlohmann/json.hpp", "Niels Lohmann"),
    ("Boost.URL", "/usr/include/boost/url/url.hpp", "Boost Software License - Version 1.0"),
]


def notices_text():
    return (BUILD / "THIRD-PARTY-NOTICES.txt").read_bytes().decode("utf-8")


class BuiltNotices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = notices_text()
        cls.link_map = BUILD / "Valdenne.map"
        cls.files = third_party_notices.carried_files(BUILD, cls.link_map)
        cls.packages = third_party_notices.owning_packages(cls.files, SOURCE)

    def test_every_package_the_program_carries_has_its_licence(self):
        versions = third_party_notices.package_versions(list(self.packages))
        for package, files in sorted(self.packages.items()):
            with self.subTest(package=package, example=str(sorted(files)[0])):
                self.assertIn(f"{package} {versions[package]}\r\n", self.text)
                copyright_text = (pathlib.Path("/usr/share/doc") / package / "copyright").read_text(
                    encoding="utf-8", errors="replace").rstrip()
                self.assertIn(copyright_text.replace("\n", "\r\n"), self.text)

    def test_known_libraries_are_found_and_noticed(self):
        names = {str(path) for path in self.files} | {path.name for path in self.files}
        for library, file, words in KNOWN:
            with self.subTest(library=library):
                self.assertIn(file, names, f"the build's facts don't show {library}")
                self.assertIn(words, self.text)

    def test_licences_referred_to_are_included(self):
        self.assertIn("/usr/share/common-licenses/GPL-3\r\n", self.text)
        self.assertIn("GNU GENERAL PUBLIC LICENSE\r\n                       Version 3", self.text)

    def test_the_webview2_sdk_has_its_licence_and_notice(self):
        # The build's record of what it restored: "<package> <version> <SHA-512>".
        package, version, _ = (BUILD / "webview2-sdk" / "restored.txt").read_text().split()
        self.assertEqual(package, "Microsoft.Web.WebView2")
        for name in ("LICENSE.txt", "NOTICE.txt"):
            with self.subTest(file=name):
                self.assertIn(f"{package} {version} (NuGet): {name}\r\n", self.text)
                text = (BUILD / "webview2-sdk" / "package" / name).read_text(encoding="utf-8-sig")
                self.assertIn(text.replace("\r\n", "\n").rstrip().replace("\n", "\r\n"),
                              self.text)
        self.assertIn("Copyright (C) Microsoft Corporation", self.text)

    def test_nothing_of_the_tests(self):
        for package in ("googletest", "libgtest-dev", "libgmock-dev"):
            self.assertNotIn(package, self.packages)


class NoTestRuntimeShipped(unittest.TestCase):
    """The stand-in and the Chromium-backed WebView2 runtimes are test and development code:
    nothing of them is linked into the program or handed to the installer."""

    MARKERS = ("webview2_standin", "webview2_chromium", "EmbeddedBrowserWebView")

    def test_the_program_links_none_of_them(self):
        link_map = (BUILD / "Valdenne.map").read_text(errors="replace")
        for marker in self.MARKERS:
            with self.subTest(marker=marker):
                self.assertNotIn(marker, link_map)

    def test_the_installer_carries_none_of_them(self):
        driver = (BUILD / "installer" / "valdenne_installer.cmake").read_text()
        payload = sorted(path.name for path in (BUILD / "installer" / "valdenne_installer-payload")
                         .rglob("*") if path.is_file())
        for marker in self.MARKERS:
            with self.subTest(marker=marker):
                self.assertNotIn(marker, driver)
                self.assertFalse([name for name in payload if marker in name], payload)


def deps_log(records):
    """A Ninja dependency log (version 4) with {output: [inputs]}."""
    data = bytearray(b"# ninjadeps\n" + struct.pack("<i", 4))
    ids = {}

    def path_id(path):
        if path not in ids:
            raw = path.encode()
            raw += b"\0" * (-len(raw) % 4)
            checksum = ~len(ids) & 0xFFFFFFFF
            data.extend(struct.pack("<I", len(raw) + 4) + raw + struct.pack("<I", checksum))
            ids[path] = len(ids)
        return ids[path]

    for out, inputs in records.items():
        numbers = [path_id(out)] + [path_id(i) for i in inputs]
        data.extend(struct.pack("<I", (4 + 8 + 4 * len(inputs)) | 0x80000000))
        data.extend(struct.pack("<i", numbers[0]) + b"\0" * 8)
        data.extend(struct.pack(f"<{len(inputs)}i", *numbers[1:]))
    return bytes(data)


class Derivation(unittest.TestCase):
    """The derivation on small builds of its own: what a link map and a dependency log
    show, and that a file of no package fails it."""

    MINGW_LIB = "/usr/x86_64-w64-mingw32/lib"

    def derive(self, members, objects, deps):
        with tempfile.TemporaryDirectory() as folder:
            build = pathlib.Path(folder)
            lines = ["Archive member included to satisfy reference by file (symbol)", ""]
            lines += [f"{archive}({member})\n                              x.obj (symbol)"
                      for archive, member in members]
            lines += ["", "Linker script and memory map", ""]
            lines += [f"LOAD {obj}" for obj in objects] + ["LOAD dll stuff"]
            (build / "Valdenne.map").write_text("\n".join(lines) + "\n")
            (build / ".ninja_deps").write_bytes(deps_log(deps))
            files = third_party_notices.carried_files(build, build / "Valdenne.map")
            return third_party_notices.owning_packages(files, SOURCE)

    def test_cases(self):
        own = "app/CMakeFiles/Valdenne.dir/main.cpp.obj"
        member = "base/CMakeFiles/valdenne_base.dir/base.cpp.obj"
        cases = [
            # (case, archive members, loaded objects, dependency log, expected packages)
            ("a pulled archive member", [(f"{self.MINGW_LIB}/libpthread.a", "thread.o")],
             [own], {own: []}, {"mingw-w64-x86-64-dev"}),
            ("the program's object's headers", [(f"{self.MINGW_LIB}/libmingw32.a", "crt.o")],
             [own], {own: ["/usr/include/nlohmann/json.hpp", str(SOURCE / "base/result.h")]},
             {"mingw-w64-x86-64-dev", "nlohmann-json3-dev"}),
            ("a project archive's member's headers",
             [("base/libvaldenne_base.a", "base.cpp.obj")], [own],
             {own: [], member: ["/usr/include/boost/url.hpp"],
              "tests/CMakeFiles/t.dir/base.cpp.obj": ["/usr/include/gtest/gtest.h"]},
             {"libboost1.81-dev"}),
        ]
        for case, members, objects, deps, expected in cases:
            with self.subTest(case=case):
                self.assertEqual(set(self.derive(members, objects, deps)), expected)

    def test_a_file_of_no_package_fails(self):
        own = "app/CMakeFiles/Valdenne.dir/main.cpp.obj"
        with tempfile.TemporaryDirectory() as folder:
            orphan = pathlib.Path(folder) / "libvendored.a"
            orphan.write_bytes(b"")
            with self.assertRaisesRegex(third_party_notices.Failure, "libvendored.a"):
                self.derive([(str(orphan), "x.o")], [own], {own: []})

    def test_an_object_without_recorded_headers_fails(self):
        own = "app/CMakeFiles/Valdenne.dir/main.cpp.obj"
        with self.assertRaisesRegex(third_party_notices.Failure, "main.cpp.obj"):
            self.derive([(f"{self.MINGW_LIB}/libpthread.a", "thread.o")], [own], {})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
