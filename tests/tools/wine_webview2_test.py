"""tools/wine-webview2 refuses, naming what is missing, before it touches the prefix: no
runtime DLL in the build folder, no Wine on PATH, no Chromium where the runtime looks."""

import os
import pathlib
import subprocess
import sys
import tempfile

TOOL = pathlib.Path(__file__).resolve().parents[2] / "tools" / "wine-webview2"


def run(build, env):
    prefix = build.parent / "prefix"
    result = subprocess.run(["/usr/bin/python3", str(TOOL), str(prefix), "--build-dir", str(build)],
                            env=env, capture_output=True, text=True, timeout=60)
    return result, prefix.exists()


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="valdenne-wine-webview2-") as folder:
        root = pathlib.Path(folder)
        empty_build = root / "empty" / "build"
        empty_build.mkdir(parents=True)
        built = root / "built" / "build"
        dll = built / "tests" / "windows" / "webview2_chromium" / "EmbeddedBrowserWebView.dll"
        dll.parent.mkdir(parents=True)
        dll.write_bytes(b"MZ")
        (built / "generated").mkdir()
        (built / "generated" / "valdenne_build.py").write_text("")
        no_tools = root / "no-tools"
        no_tools.mkdir()
        base = dict(os.environ)
        cases = [
            # (what is missing, build folder, variables, words the message must hold)
            ("the runtime DLL", empty_build, {}, [str(empty_build), "webview2_chromium_runtime"]),
            ("Wine", built, {"PATH": str(no_tools)}, ["`wine` is not on PATH"]),
            ("Chromium", built, {"VALDENNE_WEBVIEW2_CHROMIUM": str(root / "no-chromium")},
             ["Chromium is not at " + str(root / "no-chromium")]),
        ]
        for missing, build, variables, words in cases:
            result, prefix_made = run(build, {**base, **variables})
            if result.returncode == 0:
                failures.append(f"{missing}: exit code 0")
            for word in words:
                if word not in result.stderr:
                    failures.append(f"{missing}: stderr lacks {word!r}: {result.stderr!r}")
            if prefix_made:
                failures.append(f"{missing}: the prefix was made all the same")
    for failure in failures:
        print("FAILED:", failure)
    failed = {failure.split(":")[0] for failure in failures}
    print(f"{len(cases) - len(failed)} passed, {len(failed)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
