#!/usr/bin/env python3
"""Packages the build that the tests run against and checks the package as
Debian would: lintian (no errors, no warnings), desktop-file-validate and
appstreamcli on what it installs, its file list and fields, and the
installed programs themselves (--version, a build of the shipped starter
pack, and man pages and completions that name every command and option
that `kel --help` and `kel help COMMAND` list).

Exits 77, which CTest reports as skipped, only when a tool it needs is not
installed; scripts/setup installs them all.
"""

import argparse
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
from pathlib import Path

APP_ID = "io.github.kel.Workbench"
SKIP = 77


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


class Check:
    def __init__(self):
        self.failures = []

    def expect(self, ok, message):
        if not ok:
            self.failures.append(message)
        return ok


def build_package(cpack, build, work):
    result = run([cpack, "--config", str(build / "CPackConfig.cmake"), "-B", str(work)])
    if result.returncode != 0:
        sys.exit("cpack failed:\n" + result.stdout + result.stderr)
    packages = sorted(work.glob("*.deb"))
    if len(packages) != 1:
        sys.exit(f"cpack made {len(packages)} packages in {work}, not one")
    return packages[0]


def expected_files(source):
    files = {
        "usr/bin/kel",
        "usr/bin/kel-devtool",
        f"usr/share/applications/{APP_ID}.desktop",
        f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
        f"usr/share/icons/hicolor/256x256/apps/{APP_ID}.png",
        f"usr/share/metainfo/{APP_ID}.metainfo.xml",
        "usr/share/man/man1/kel.1.gz",
        "usr/share/man/man1/kel-devtool.1.gz",
        "usr/share/bash-completion/completions/kel",
        "usr/share/zsh/vendor-completions/_kel",
        "usr/share/fish/vendor_completions.d/kel.fish",
        "usr/share/doc/kel/copyright",
        "usr/share/doc/kel/changelog.gz",
    }
    pack = source / "examples" / "starter-pack"
    for path in pack.rglob("*"):
        if path.is_file():
            files.add("usr/share/doc/kel/examples/starter-pack/" + path.relative_to(pack).as_posix())
    return files


def check_contents(check, package, source, version):
    listing = run(["dpkg-deb", "-c", str(package)]).stdout.splitlines()
    files = {}
    for line in listing:
        mode, owner, _size, _date, _time, name = line.split(None, 5)
        name = name.split(" -> ")[0].removeprefix("./").rstrip("/")
        if name:
            files[name] = (mode, owner)
    for name in sorted(expected_files(source)):
        if check.expect(name in files, f"not in the package: /{name}"):
            mode, owner = files[name]
            wanted = "-rwxr-xr-x" if name.startswith("usr/bin/") else "-rw-r--r--"
            check.expect(mode == wanted, f"/{name} has mode {mode}, not {wanted}")
            check.expect(owner == "root/root", f"/{name} belongs to {owner}")
    for name in files:
        check.expect(name == "usr" or name.startswith("usr/"), f"outside /usr: /{name}")

    fields = run(["dpkg-deb", "-f", str(package), "Package", "Version", "Depends"]).stdout
    check.expect("Package: kel\n" in fields, "the package is not named kel:\n" + fields)
    check.expect(f"Version: {version}\n" in fields, f"the version is not {version}:\n" + fields)
    depends = re.search(r"^Depends: (.*)$", fields, re.M)
    names = {d.split()[0] for d in depends.group(1).split(", ")} if depends else set()
    # Those that dpkg-shlibdeps finds and those that it cannot see.
    for name in ("libc6", "libssl3", "libqt6widgets6", "libqt6svg6", "qt6-qpa-plugins", "fonts-noto-color-emoji"):
        check.expect(name in names, f"Depends lacks {name}: {sorted(names)}")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_installed_tree(check, root, version, work):
    share = root / "usr/share"
    png = share / f"icons/hicolor/256x256/apps/{APP_ID}.png"
    if png.exists():
        check.expect(png_size(png) == (256, 256), f"the PNG icon is {png_size(png)}, not 256x256")

    desktop = share / f"applications/{APP_ID}.desktop"
    if desktop.exists():
        result = run(["desktop-file-validate", str(desktop)])
        check.expect(result.returncode == 0 and not result.stdout.strip(),
                     "desktop-file-validate:\n" + result.stdout + result.stderr)
        check.expect(f"\nIcon={APP_ID}\n" in desktop.read_text(), "the desktop entry has no Icon=")
    metainfo = share / f"metainfo/{APP_ID}.metainfo.xml"
    if metainfo.exists():
        result = run(["appstreamcli", "validate", "--no-net", str(metainfo)])
        check.expect(result.returncode == 0, "appstreamcli validate:\n" + result.stdout + result.stderr)
        # The newest release in the metainfo is the package's version.
        newest = re.search(r'<release version="([^"]+)"', metainfo.read_text())
        check.expect(newest and newest.group(1) == version,
                     f"the metainfo's newest release is not {version}")

    changelog = share / "doc/kel/changelog.gz"
    if changelog.exists():
        first = gzip.decompress(changelog.read_bytes()).decode().splitlines()[0]
        check.expect(first.startswith(f"kel ({version}) "),
                     f"the changelog's newest entry is not {version}: {first}")

    # The installed programs, run where they were unpacked: no display.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_CACHE_HOME"] = str(work / "cache")
    for program in ("kel", "kel-devtool"):
        result = run([str(root / "usr/bin" / program), "--version"], env=env)
        check.expect(result.returncode == 0 and result.stdout == f"{program} {version}\n",
                     f"{program} --version gave {result.returncode}: {result.stdout!r}")
    pack = share / "doc/kel/examples/starter-pack"
    result = run([str(root / "usr/bin/kel"), "build", str(pack), str(work / "out")], env=env)
    check.expect(result.returncode == 0 and (work / "out/systems.json").exists(),
                 "kel build of the shipped starter pack failed:\n" + result.stdout + result.stderr)


def documented_commands_and_options(kel):
    """The commands that `kel --help` lists, and for each the options that
    its help names, the top-level options under the name ""."""
    usage = run([kel, "--help"]).stdout
    commands = re.findall(r"^  ([a-z]+)\b", usage.split("Commands:")[1].split("Options:")[0], re.M)
    option = re.compile(r"(?<![\w-])(--?[a-zA-Z][\w-]*)")
    options = {"": set(option.findall(usage.split("Options:")[1]))}
    for command in commands:
        options[command] = set(option.findall(run([kel, "help", command]).stdout))
    return commands, options


def check_coverage(check, root):
    commands, options = documented_commands_and_options(str(root / "usr/bin/kel"))
    check.expect(len(commands) >= 5, f"kel --help lists too few commands: {commands}")
    share = root / "usr/share"
    man = gzip.decompress((share / "man/man1/kel.1.gz").read_bytes()).decode().replace("\\-", "-")
    texts = {
        "kel(1)": man,
        "bash completion": (share / "bash-completion/completions/kel").read_text(),
        "zsh completion": (share / "zsh/vendor-completions/_kel").read_text(),
        "fish completion": (share / "fish/vendor_completions.d/kel.fish").read_text(),
    }
    for command in commands:
        check.expect(re.search(rf"^\.B {command}$", man, re.M),
                     f"kel(1) has no synopsis of {command}")
        for name, text in texts.items():
            check.expect(re.search(rf"\b{command}\b", text), f"the {name} lacks {command}")
    for command, names in options.items():
        for opt in sorted(names):
            for name, text in texts.items():
                # fish spells them "-l full" and "-s j".
                if name == "fish completion":
                    spelled = ("-l " if opt.startswith("--") else "-s ") + opt.lstrip("-")
                else:
                    spelled = opt
                check.expect(re.search(rf"(?<![\w-]){re.escape(spelled)}(?![\w-])", text),
                             f"the {name} lacks {opt} ({command or 'kel'})")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build", "--source", "--work", "--cpack", "--version"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    build, source, work = Path(args.build), Path(args.source), Path(args.work)

    missing = [t for t in ("dpkg-deb", "dpkg-shlibdeps", "lintian", "desktop-file-validate",
                           "appstreamcli") if shutil.which(t) is None]
    if missing:
        print("skipped: not installed: " + " ".join(missing) + " (scripts/setup installs them)")
        return SKIP

    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    package = build_package(args.cpack, build, work)
    root = work / "root"
    subprocess.run(["dpkg-deb", "-x", str(package), str(root)], check=True)

    check = Check()
    check_contents(check, package, source, args.version)
    check_installed_tree(check, root, args.version, work)
    check_coverage(check, root)
    # Last, as it takes longest; once, on the package itself.
    result = run(["lintian", "--fail-on", "error,warning", str(package)])
    print("lintian:\n" + (result.stdout + result.stderr or "(nothing to report)\n"))
    check.expect(result.returncode == 0, "lintian reports errors or warnings")

    for failure in check.failures:
        print("FAILED: " + failure)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
