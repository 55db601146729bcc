"""Static checks of Valdenne.exe: headers, imports and the resources Windows reads.

Run by Debian's own /usr/bin/python3, which has python3-pefile:
    /usr/bin/python3 pe_check.py build/windows/Valdenne.exe
"""

import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

import valdenne_build

EXE = os.environ.get("VALDENNE_EXE", "")

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_EN_US = 1033

# Order of the icon group: (resource id, size in pixels).
ICON_ENTRIES = [(1, 32), (2, 16), (3, 24), (4, 48), (5, 64), (6, 256)]

VERSION_STRINGS = {
    "CompanyName": "Quillmere",
    "FileDescription": "Valdenne",
    "FileVersion": valdenne_build.PRODUCT_VERSION,
    "ProductName": "Valdenne",
    "ProductVersion": valdenne_build.PRODUCT_VERSION,
}

# DLLs that every Windows 10 installation has. Anything else (libstdc++-6.dll,
# libwinpthread-1.dll, libgcc_s_seh-1.dll, ...) would stop the program from starting on a
# clean machine.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "advapi32.dll",
    "shell32.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll", "dwmapi.dll",
    "uxtheme.dll", "shcore.dll", "bcrypt.dll", "bcryptprimitives.dll", "ntdll.dll",
    "version.dll", "shlwapi.dll", "ws2_32.dll", "imm32.dll",
}

ASM = "{urn:schemas-microsoft-com:asm.v1}"


def load():
    return pefile.PE(EXE)


def resource_tree(pe):
    """{type: {id: [(lang, bytes)]}} for every resource of the file."""
    tree = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        by_id = tree.setdefault(rtype.id, {})
        for entry in rtype.directory.entries:
            for lang in entry.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                by_id.setdefault(entry.id, []).append((lang.id, data))
    return tree


class Headers(unittest.TestCase):
    def test_gui_x64_with_1_mib_main_stack(self):
        pe = load()
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfStackReserve, 1024 * 1024)

    def test_imports_only_system_dlls(self):
        pe = load()
        imported = {d.dll.decode().lower() for d in pe.DIRECTORY_ENTRY_IMPORT}
        foreign = {dll for dll in imported
                   if dll not in SYSTEM_DLLS and not dll.startswith("api-ms-win-")}
        self.assertEqual(foreign, set(), f"imports {sorted(imported)}")
        self.assertIn("kernel32.dll", imported)


class NothingOfTheTests(unittest.TestCase):
    """What the installer carries, Valdenne.exe and the WebView2Loader.dll beside it, neither
    is nor loads the test-only DLL that makes a process see Medium integrity under Wine."""

    def test_the_test_only_dll_is_neither_carried_nor_named(self):
        test_only = os.environ.get("VALDENNE_TEST_ONLY_DLL", "")
        self.assertTrue(os.path.isfile(test_only), f"no test-only DLL at {test_only!r}")
        name = os.path.basename(test_only)
        stem = os.path.splitext(name)[0].lower()
        with open(test_only, "rb") as file:
            test_bytes = file.read()
        for shipped in (EXE, os.path.join(os.path.dirname(EXE), "WebView2Loader.dll")):
            with self.subTest(file=os.path.basename(shipped)):
                with open(shipped, "rb") as file:
                    data = file.read()
                self.assertNotEqual(data, test_bytes)
                lowered = data.lower()
                for spelling in (stem.encode(), stem.encode("utf-16-le")):
                    self.assertNotIn(spelling, lowered)
                pe = pefile.PE(data=data)
                imported = {d.dll.decode().lower() for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
                imported |= {d.dll.decode().lower()
                             for d in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])}
                self.assertNotIn(name.lower(), imported)


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = resource_tree(load())

    def test_types_ids_and_language(self):
        self.assertEqual(sorted(self.tree), [RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST])
        self.assertEqual(sorted(self.tree[RT_ICON]), [rid for rid, _ in ICON_ENTRIES])
        self.assertEqual(list(self.tree[RT_GROUP_ICON]), [32512])
        self.assertEqual(list(self.tree[RT_VERSION]), [1])
        self.assertEqual(list(self.tree[RT_MANIFEST]), [1])
        for rtype, by_id in self.tree.items():
            for rid, langs in by_id.items():
                self.assertEqual([lang for lang, _ in langs], [LANG_EN_US], (rtype, rid))

    def test_icon_group_directory(self):
        (_, group), = self.tree[RT_GROUP_ICON][32512]
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, len(ICON_ENTRIES)))
        self.assertEqual(len(group), 6 + 14 * count)
        for index, (rid, size) in enumerate(ICON_ENTRIES):
            width, height, colours, reserved, planes, bits, length, entry_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * index)
            with self.subTest(entry=index + 1):
                written = 0 if size == 256 else size
                self.assertEqual((width, height), (written, written))
                self.assertEqual((colours, reserved, planes, bits), (0, 0, 1, 32))
                self.assertEqual(entry_id, rid)
                (_, image), = self.tree[RT_ICON][rid]
                self.assertEqual(length, len(image))

    def test_icon_images_are_rgba_pngs(self):
        for rid, size in ICON_ENTRIES:
            (_, image), = self.tree[RT_ICON][rid]
            with self.subTest(icon=rid):
                self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(image[12:16], b"IHDR")
                width, height, depth, colour_type = struct.unpack_from(">IIBB", image, 16)
                self.assertEqual((width, height), (size, size))
                self.assertEqual((depth, colour_type), (8, 6))  # 8-bit RGBA

    def test_version_block(self):
        pe = load()
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x10000, 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x10000, 0))
        self.assertEqual((fixed.FileFlagsMask, fixed.FileFlags), (0x3F, 0))
        self.assertEqual(fixed.FileOS, 0x40004)
        self.assertEqual((fixed.FileType, fixed.FileSubtype), (1, 0))

        tables, translations = [], []
        for info in pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                tables.extend(info.StringTable)
            elif info.Key == b"VarFileInfo":
                translations.extend(var.entry for var in info.Var)
        self.assertEqual(len(tables), 1)
        self.assertEqual(tables[0].LangID.decode().upper(), "000004B0")
        strings = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        self.assertEqual(strings, VERSION_STRINGS)
        self.assertEqual(translations, [{b"Translation": "0x0000 0x04b0"}])

    def test_manifest_declares_only_common_controls_6(self):
        (_, text), = self.tree[RT_MANIFEST][1]
        root = ET.fromstring(text)
        self.assertEqual(root.tag, ASM + "assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")
        self.assertEqual([child.tag for child in root], [ASM + "dependency"])
        identities = root.findall(f"./{ASM}dependency/{ASM}dependentAssembly/{ASM}assemblyIdentity")
        self.assertEqual(len(identities), 1)
        self.assertEqual(identities[0].attrib, {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        })
        # No DPI awareness, no requested execution level: both are the program's to set.
        lowered = text.decode().lower()
        self.assertNotIn("dpiaware", lowered)
        self.assertNotIn("requestedexecutionlevel", lowered)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        EXE = sys.argv.pop(1)
    if not os.path.isfile(EXE):
        sys.exit(f"usage: pe_check.py <path to Valdenne.exe> ({EXE!r} does not exist)")
    unittest.main(verbosity=2)
