"""Writes THIRD-PARTY-NOTICES.txt: the licence of every library Valdenne.exe carries, taken
from the Debian packages that provided it.

    third_party_notices.py write <source dir> <build dir> <link map> <output>
                                 [--nuget <package> <version> <file>...]
    third_party_notices.py packages <source dir> <build dir> <link map>

What the program carries is read from the build itself, so that a new dependency can't be
forgotten: the link map names the archive members and objects the linker took (the C++
and GCC run times, winpthreads, MinGW's C run time and import libraries), and Ninja's
dependency log names the headers the program's own objects included (header-only
libraries such as nlohmann/json and Boost.URL). Every such file outside the source and
build folders must belong to a Debian package, whose /usr/share/doc/<package>/copyright
goes into the notices, followed by the full text of each licence under
/usr/share/common-licenses that those files refer to.

A NuGet package the program ships or compiles against (Microsoft's WebView2 SDK: its
loader DLL goes beside the program, its header's declarations into it) comes with its
own licence files, given after --nuget; they follow the Debian packages' sections.
"""

import collections
import os
import pathlib
import re
import struct
import subprocess
import sys

COMMON_LICENSES = pathlib.Path("/usr/share/common-licenses")
# What GNU ld lists among its inputs besides files.
LINKER_OWN_INPUTS = {"linker stubs", "dll stuff"}


class Failure(Exception):
    pass


def linked_inputs(link_map):
    """(objects, archive members) the linker took: object paths, and (archive, member)."""
    objects, members = [], []
    section = None
    for line in link_map.read_text(errors="replace").splitlines():
        if line.startswith("Archive member included"):
            section = "members"
            continue
        if line.startswith(("Discarded input sections", "Memory Configuration",
                            "Linker script and memory map", "Allocating common symbols")):
            section = "map" if line.startswith("Linker script") else None
            continue
        if section == "members":
            match = re.match(r"^(\S.*?\.a)\((.+)\)$", line)
            if match:
                members.append((match.group(1), match.group(2)))
        elif section == "map" and line.startswith("LOAD "):
            path = line[5:].strip()
            if not path.endswith(".a") and path not in LINKER_OWN_INPUTS:
                objects.append(path)
    if not objects or not members:
        raise Failure(f"{link_map} names no linked objects or archive members")
    return objects, members


def ninja_deps(build_dir):
    """{output: [inputs]} from Ninja's dependency log (format version 4)."""
    data = (build_dir / ".ninja_deps").read_bytes()
    header = b"# ninjadeps\n"
    if not data.startswith(header) or struct.unpack_from("<i", data, len(header))[0] != 4:
        raise Failure(f"{build_dir}/.ninja_deps is not a Ninja dependency log of version 4")
    paths, deps = [], {}
    offset = len(header) + 4
    while offset + 4 <= len(data):
        (size,) = struct.unpack_from("<I", data, offset)
        is_deps, size = size >> 31, size & 0x7FFFFFFF
        record = data[offset + 4:offset + 4 + size]
        if len(record) < size:
            break  # a record still being written
        offset += 4 + size
        if is_deps:
            out, *inputs = struct.unpack_from(f"<i8x{(size - 12) // 4}i", record)
            deps[paths[out]] = [paths[i] for i in inputs]
        else:
            paths.append(record[:-4].rstrip(b"\0").decode())
    return deps


def carried_files(build_dir, link_map):
    """Every file outside the build that went into the program: linked archives and
    objects, and the headers the program's objects included."""
    build_dir = build_dir.resolve()
    objects, members = linked_inputs(link_map)
    deps = ninja_deps(build_dir)
    files = set()
    own_objects = set()

    def absolute(path):
        return pathlib.Path(os.path.normpath(build_dir / path))

    for obj in objects:
        path = absolute(obj)
        if path.is_relative_to(build_dir):
            own_objects.add(str(path.relative_to(build_dir)))
        else:
            files.add(path)
    for archive, member in members:
        path = absolute(archive)
        if not path.is_relative_to(build_dir):
            files.add(path)
            continue
        # CMake keeps libNAME.a's objects in CMakeFiles/NAME.dir/ beside it.
        relative = path.relative_to(build_dir)
        folder = relative.parent / "CMakeFiles" / f"{relative.name[3:-2]}.dir"
        found = [out for out in deps
                 if pathlib.PurePath(out).is_relative_to(folder) and out.endswith("/" + member)]
        if not found:
            raise Failure(f"no dependencies recorded for {relative}({member})")
        own_objects.update(found)
    for obj in own_objects:
        if obj not in deps:
            # The resource script's object holds the project's own icon and manifest.
            if obj.endswith(".res"):
                continue
            raise Failure(f"no dependencies recorded for {obj}")
        for header in deps[obj]:
            path = absolute(header)
            if not path.is_relative_to(build_dir):
                files.add(path)
    return files


def owning_packages(files, source_dir):
    """{package: [files]} for the files outside the source folder; a file of no package
    is a failure, as its licence can't be named."""
    wanted = {}
    for path in files:
        real = path.resolve()
        if real.is_relative_to(source_dir):
            continue
        wanted[str(real)] = path
        wanted.setdefault(str(path), path)
    owners = collections.defaultdict(set)
    names = sorted(wanted)
    for start in range(0, len(names), 500):
        result = subprocess.run(["dpkg-query", "-S", *names[start:start + 500]],
                                capture_output=True, text=True, check=False)
        for line in result.stdout.splitlines():
            packages, _, name = line.rpartition(": ")
            if name in wanted:
                for package in packages.split(", "):
                    owners[wanted[name]].add(package.split(":")[0])
    orphans = sorted(str(path) for path in set(wanted.values()) if not owners[path])
    if orphans:
        raise Failure("no Debian package owns these files, so their licence is unknown:\n  "
                      + "\n  ".join(orphans))
    by_package = collections.defaultdict(list)
    for path, packages in owners.items():
        for package in packages:
            by_package[package].append(path)
    return by_package


def packages(build_dir, link_map, source_dir):
    return owning_packages(carried_files(build_dir, link_map), source_dir)


def package_versions(names):
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\n", *names],
                         capture_output=True, text=True, check=True).stdout
    return dict(line.split(" ", 1) for line in out.splitlines())


def notices(package_names, nuget=None):
    """The notices' text: one section per distinct copyright file, then the common
    licences they refer to, then the NuGet package's files: (package, version, [files])."""
    versions = package_versions(package_names)
    texts = collections.OrderedDict()
    for package in sorted(package_names):
        copyright_file = pathlib.Path("/usr/share/doc") / package / "copyright"
        if not copyright_file.is_file():
            raise Failure(f"{copyright_file} is missing: no licence for {package}")
        text = copyright_file.read_text(encoding="utf-8", errors="replace").rstrip() + "\n"
        texts.setdefault(text, []).append(f"{package} {versions[package]}")
    referred = collections.OrderedDict()  # one text per licence, under all its names
    for name in sorted({name for text in texts
                        for name in re.findall(r"/usr/share/common-licenses/([\w.+-]+)", text)}):
        path = COMMON_LICENSES / name
        if path.is_file():
            referred.setdefault(path.resolve(), []).append(str(path))

    rule = "=" * 78
    out = ["Third-party notices for Valdenne",
           "",
           "Valdenne.exe contains code of the projects below, built from these Debian",
           "packages. Each section is the package's copyright file; the licence texts",
           "they refer to (under /usr/share/common-licenses on a Debian system) follow."]
    if nuget:
        out += ["Then come the licence and notice files of the NuGet package whose",
                "files are installed beside Valdenne.exe or compiled into it."]
    out += [""]
    for text, names in texts.items():
        out += [rule, "\n".join(names), rule, "", text]
    for path, names in referred.items():
        out += [rule, "\n".join(names), rule, "",
                path.read_text(encoding="utf-8", errors="replace").rstrip() + "\n"]
    if nuget:
        package, version, files = nuget
        for path in files:
            out += [rule, f"{package} {version} (NuGet): {path.name}", rule, "",
                    path.read_text(encoding="utf-8-sig", errors="replace")
                    .replace("\r\n", "\n").rstrip() + "\n"]
    return "\n".join(out)


def main():
    if len(sys.argv) < 5 or sys.argv[1] not in ("write", "packages"):
        sys.exit(__doc__)
    command, source_dir, build_dir, link_map = (sys.argv[1], *map(pathlib.Path, sys.argv[2:5]))
    try:
        found = packages(build_dir, link_map, source_dir.resolve())
        if command == "packages":
            for package, files in sorted(found.items()):
                print(package, *sorted(map(str, files))[:3])
            return 0
        nuget = None
        if sys.argv[6:7] == ["--nuget"]:
            if len(sys.argv) < 10:
                sys.exit(__doc__)
            nuget = (sys.argv[7], sys.argv[8], [pathlib.Path(p) for p in sys.argv[9:]])
            missing = [str(path) for path in nuget[2] if not path.is_file()]
            if missing:
                raise Failure(f"the licence files of {nuget[0]} are missing: {missing}")
        text = notices(list(found), nuget).replace("\n", "\r\n")
        output = pathlib.Path(sys.argv[5])
        output.write_bytes(text.encode("utf-8"))
    except Failure as failure:
        print(f"third_party_notices.py: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
