"""Gives the uninstaller that makensis made its own version block.

    uninstaller_version_block.py <uninstaller.exe> <FileDescription> <OriginalFilename>

makensis copies the installer's version block into the uninstaller, so the uninstaller
would describe itself as the setup program. This rewrites those two strings in place (the
rest of the block stays as it is) and then the check sum that NSIS keeps at the end of
its data, which its start-up verifies. The new block must fit where the old one is: the
installer's OriginalFilename is longer than the uninstaller's, which leaves room.
"""

import struct
import sys
import zlib

RT_VERSION = 16
NSIS_SIGNATURE = 0xDEADBEEF
NSIS_MAGIC = b"NullsoftInst"
# NSIS leaves the first 512 bytes (the PE headers, which signing changes) out of its check.
NSIS_CHECK_START = 512


class PeImage:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            sys.exit("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, rva, raw_size, raw = struct.unpack_from("<4I", data, table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        sys.exit(f"address 0x{rva:X} is in no section")

    def version_entry(self):
        """The file offset of the version resource's data entry (its RVA and size)."""
        root = self.offset(self.resource_rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                yield struct.unpack_from("<II", self.data, directory + 16 + 8 * i)

        for name, target in entries(root):
            if name == RT_VERSION:
                level = root + (target & 0x7FFFFFFF)
                for _ in range(2):  # the resource's name, then its language
                    _, target = next(entries(level))
                    if target & 0x80000000:
                        level = root + (target & 0x7FFFFFFF)
                return root + target
        sys.exit("the file has no version block")


def parse_block(data, at):
    """One node of a version block: (key, value type, value bytes, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = data.index(b"\0\0", at + 6)
    while (end - at - 6) % 2:
        end = data.index(b"\0\0", end + 1)
    key = data[at + 6:end].decode("utf-16-le")
    position = align(end + 2 - at)
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[at + position:at + position + value_size]
    position = align(position + value_size)
    children = []
    while position < length:
        child, size = parse_block(data, at + position)
        children.append(child)
        position = align(position + size)
    return (key, value_type, value, children), length


def write_block(node):
    key, value_type, value, children = node
    body = bytearray(key.encode("utf-16-le") + b"\0\0")
    body += b"\0" * (align(6 + len(body)) - 6 - len(body))
    body += value
    for child in children:
        body += b"\0" * (align(6 + len(body)) - 6 - len(body))
        body += write_block(child)
    value_length = len(value) // 2 if value_type == 1 else len(value)
    return struct.pack("<HHH", 6 + len(body), value_length, value_type) + bytes(body)


def align(n):
    return (n + 3) & ~3


def replace_strings(node, replacements, found):
    key, value_type, value, children = node
    if value_type == 1 and key in replacements and not children:
        found.add(key)
        value = (replacements[key] + "\0").encode("utf-16-le")
    return (key, value_type, value, [replace_strings(c, replacements, found) for c in children])


def nsis_check_sum_at(data):
    for at in range(0, len(data) - 28, 512):
        flags, signature = struct.unpack_from("<II", data, at)
        if signature == NSIS_SIGNATURE and data[at + 8:at + 20] == NSIS_MAGIC:
            following = struct.unpack_from("<I", data, at + 24)[0]
            return at + following - 4
    sys.exit("no NSIS data found")


def main():
    path, description, file_name = sys.argv[1:4]
    data = bytearray(open(path, "rb").read())
    image = PeImage(data)
    entry = image.version_entry()
    rva, size = struct.unpack_from("<II", data, entry)
    at = image.offset(rva)
    block, _ = parse_block(data, at)
    replacements = {"FileDescription": description, "OriginalFilename": file_name}
    found = set()
    new = write_block(replace_strings(block, replacements, found))
    if found != set(replacements):
        sys.exit(f"the version block lacks {sorted(set(replacements) - found)}")
    if len(new) > size:
        sys.exit(f"the uninstaller's version block ({len(new)} bytes) does not fit in the "
                 f"installer's ({size} bytes)")
    data[at:at + size] = new + b"\0" * (size - len(new))
    struct.pack_into("<I", data, entry + 4, len(new))
    check_sum = nsis_check_sum_at(data)
    struct.pack_into("<I", data, check_sum, zlib.crc32(data[NSIS_CHECK_START:check_sum]))
    open(path, "wb").write(data)


if __name__ == "__main__":
    main()
