"""The cpio and pax command lines of scripts, run once through links named
cpio and pax and once through GNU cpio and pax, on the same source tree
and the same archives: the exit status (zero or not), the tree left behind,
the archive written (as the peer lists it) and the names listed must agree.
Where the line means something else here on purpose, the row gives the
peer the line that means the same; options left out are refused."""
import os
import re
import shutil
import stat
import subprocess
import sys
import time
from treesnap import snapshot
from trovtest import TROV, check, finish, tempdir, have

if not (have("cpio") and have("pax")):
    print("GNU cpio or pax missing; install cpio and pax")
    sys.exit(1)

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("cpio", "pax"):
    os.symlink(TROV, os.path.join(links, name))
PEER = {"cpio": shutil.which("cpio"), "pax": shutil.which("pax")}
BASE_ENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
ROOT = os.geteuid() == 0
ATIME = 1400000000
# Times the runs themselves give (no -m, an intermediate directory) are
# alike on both sides whatever the second.
RECENT = (time.time() - 3600) * 10**9


def put(path, data, mode=0o644, mtime=1600000000):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, (ATIME, mtime))


def make_source(d):
    put(f"{d}/src/a.c", b"int a;\n")
    put(f"{d}/src/b.h", b"#define B\n", 0o600)
    put(f"{d}/src/sub/c.c", b"c" * 1500)
    put(f"{d}/src/sub/d.txt", b"d\n", 0o755)
    os.makedirs(f"{d}/src/empty")
    os.symlink("a.c", f"{d}/src/sym")
    os.utime(f"{d}/src/sym", (ATIME, 1600000000), follow_symlinks=False)
    os.link(f"{d}/src/a.c", f"{d}/src/hard")
    if ROOT:
        os.chown(f"{d}/src/b.h", 1234, 4321)
    for sub in ("src/sub", "src/empty", "src"):
        os.utime(f"{d}/{sub}", (1500000000, 1500000000))


# The same archives for both readers, written by the peers.
ARC = os.path.join(tmp, "arc")
make_source(os.path.join(tmp, "origin"))
os.mkdir(ARC)
for name, line in [("odc", "find src | cpio -o -H odc"), ("newc", "find src | cpio -o -H newc"),
                   ("crc", "find src | cpio -o -H crc"), ("bin", "find src | cpio -o -H bin"),
                   ("ustar", "pax -w -x ustar src"), ("paxcpio", "pax -w -x cpio src")]:
    p = subprocess.run(f"{line} > {ARC}/{name}", shell=True, cwd=os.path.join(tmp, "origin"), env=BASE_ENV,
                       capture_output=True)
    check(f"peer writes {name}", p.returncode == 0, p.stderr.decode()[-300:])

n = 0


def run_line(line, ours):
    """Runs the line in a fresh copy of the source (in/) with an empty
    out/ beside it; {CPIO} and {PAX} always name the peers."""
    global n
    n += 1
    d = os.path.join(tmp, f"{'ours' if ours else 'peer'}{n}")
    make_source(os.path.join(d, "in"))
    os.mkdir(os.path.join(d, "out"))
    env = dict(BASE_ENV)
    if ours:
        env["PATH"] = links + os.pathsep + env["PATH"]
    line = line.format(ARC=ARC, CPIO=PEER["cpio"], PAX=PEER["pax"])
    p = subprocess.run(line, shell=True, cwd=os.path.join(d, "in"), env=env, capture_output=True, timeout=60)
    return p, d


def tree(d, dir_times):
    """What a user sees of the tree; directory times only where both
    sides restore them (GNU cpio sets them before filling the directory)."""
    entries, groups = snapshot(d)
    seen = {}
    for rel, e in entries.items():
        if rel.endswith(".arc"):
            continue
        # Entries of the top level come from the run's own clock.
        keep_time = "/" in rel and (dir_times or not stat.S_ISDIR(e["kind"]))
        mtime = "recent" if e["mtime"] > RECENT else e["mtime"] // 10**9
        seen[rel] = (stat.filemode(e["kind"] | e["mode"]), e["content"], e["target"],
                     mtime if keep_time and not stat.S_ISLNK(e["kind"]) else None,
                     (e["uid"], e["gid"]) if ROOT else None)
    return seen, [g for g in groups if not any(x.endswith(".arc") for x in g)]


PEER_LINE = re.compile(r"^(\S{10}) +\d+ +(\S+) +(\S+) +(\d+|\d+, *\d+) (\w{3} [ \d]\d +[\d:]+) (\S+)(?: -> (\S+))?$")


def archive_listing(d):
    """The archive out/x.arc as the peer lists it: type and mode, owner,
    size (not for hard links: the data may come with any one name), date,
    name and link target. Directories' link counts are not compared."""
    arc = os.path.join(d, "out", "x.arc")
    if not os.path.exists(arc):
        return None
    with open(arc, "rb") as f:
        head = f.read(512)
    tar = head[257:262] == b"ustar"
    cmd = [PEER["pax"], "-v", "-f", arc] if tar else [PEER["cpio"], "-itv", "--quiet", "-I", arc]
    p = subprocess.run(cmd, capture_output=True, env=BASE_ENV)
    rows = []
    for line in p.stdout.decode().splitlines():
        if line.startswith("pax: "):
            continue
        m = PEER_LINE.match(line.replace(" == ", " -> ") if tar else line)
        if not m:
            rows.append(("unparsed", line))
            continue
        mode, user, group, size, date, name, target = m.groups()
        hard = " == " in line or (not tar and mode[0] == "-" and int(line.split()[1]) > 1)
        rows.append((mode, user, group, None if hard or mode[0] == "d" else size, date, name.rstrip("/"),
                     None if hard else target))
    return p.returncode == 0, sorted(rows, key=repr)


def names(out):
    """Listed names, without link targets and the pax-style or verbose
    fields around them."""
    got = []
    for line in out.decode().splitlines():
        # The peers' block counts and notes.
        if re.match(r"^(\d+ blocks?|(cpio|pax): .*)$", line):
            continue
        line = line.split(" -> ")[0].split(" == ")[0].split(" symbolic link to ")[0].split(" link to ")[0]
        for tail in (" directory",):
            line = line[:-len(tail)] if line.endswith(tail) else line
        line = re.sub(r" \d+ bytes, \d+ tape blocks$", "", line)
        got.append(line.split()[-1].rstrip("/") if line.split() else "")
    return sorted(got)


def side_by_side(label, ours, theirs=None, checks=("rc", "tree", "list"), dir_times=False, rc=None):
    """theirs: the peer's line when it differs; rc: the status expected of
    ours (True zero, False non-zero) where it differs from the peer's."""
    a, da = run_line(ours, True)
    b, db = run_line(theirs or ours, False)
    detail = f"ours rc={a.returncode} {a.stderr.decode()[-400:]!r}; peer rc={b.returncode} {b.stderr.decode()[-300:]!r}"
    if "rc" in checks:
        want = (b.returncode == 0) if rc is None else rc
        check(f"{label}: status", (a.returncode == 0) == want, detail)
    if "tree" in checks:
        (ta, ga), (tb, gb) = tree(da, dir_times), tree(db, dir_times)
        diff = sorted(k for k in set(ta) | set(tb) if ta.get(k) != tb.get(k))
        check(f"{label}: tree", not diff, f"{[(k, ta.get(k), tb.get(k)) for k in diff[:4]]} {detail}")
        ga = [[x.replace(da, "") for x in g] for g in ga]
        check(f"{label}: hard links", ga == [[x.replace(db, "") for x in g] for g in gb], f"{ga} {gb}")
    if "list" in checks:
        la, lb = archive_listing(da), archive_listing(db)
        diff = None if la == lb else (sorted(set(la[1]) ^ set(lb[1]), key=repr)[:6] if la and lb else (la, lb))
        check(f"{label}: archive as the peer lists it", la == lb, f"{diff} {detail}")
    if "names" in checks:
        # Verbose lines go to standard error in the peers.
        oa, ob = (a.stdout or a.stderr), (b.stdout or b.stderr)
        check(f"{label}: names", names(oa) == names(ob), f"{names(oa)} {names(ob)} {detail}")
    return da, db


# cpio copy-out: the archive as GNU cpio lists it.
for H in ("odc", "newc", "crc", "bin"):
    side_by_side(f"cpio -o -H {H}", f"find src | cpio -o -H {H} > ../out/x.arc")
for label, ours in [
        ("cpio -o", "find src | cpio -o > ../out/x.arc"),
        ("cpio -ov", "find src | cpio -ov > ../out/x.arc"),
        ("cpio -o -O", "find src/sub src/b.h | cpio -o -O ../out/x.arc"),
        ("cpio -oB", "find src | cpio -oB > ../out/x.arc"),
        ("cpio -o -C 2048", "find src | cpio -o -C 2048 > ../out/x.arc"),
        ("cpio -oa", "find src | cpio -oa > ../out/x.arc && stat -c %X src/a.c src/sub/c.c > ../out/atimes"),
        ("cpio -o -A", "echo src/b.h | cpio -o -O ../out/x.arc && echo src/sub/c.c | cpio -o -A -O ../out/x.arc"),
        ("cpio -o, names read", "printf 'src/b.h\\nsrc/sub\\n' | cpio -o > ../out/x.arc")]:
    side_by_side(label, ours)
# A file stored under fewer of its names than it has is reported; one
# found under more names (a followed link) than its count is not.
for label, ours in [
        ("cpio -o, a link group in part", "find src -name '*.c' | cpio -o -O ../out/x.arc"),
        ("cpio -oL, a followed link", "find src -type l | cpio -oL > ../out/x.arc")]:
    side_by_side(label, ours, rc=False)
side_by_side("cpio -oL, a followed link and the names", "find src | cpio -oL > ../out/x.arc")
# -c is the SVr4 character header here: GNU cpio calls it newc.
side_by_side("cpio -oc", "find src | cpio -oc > ../out/x.arc", "find src | cpio -o -H newc > ../out/x.arc")
# -E names the list of files to store.
side_by_side("cpio -o -E", "printf 'src/b.h\\nsrc/sub/c.c\\n' > ../l; cpio -o -E ../l > ../out/x.arc",
             "printf 'src/b.h\\nsrc/sub/c.c\\n' > ../l; cpio -o < ../l > ../out/x.arc")

# cpio copy-in from the peers' archives. Directories are made as needed
# with or without -d; a directory named as a pattern brings its content.
for fmt in ("odc", "newc", "crc", "bin", "paxcpio"):
    side_by_side(f"cpio -idm {fmt}", f"cd ../out && cpio -idm < {{ARC}}/{fmt}", checks=("rc", "tree"))
    side_by_side(f"cpio -i {fmt}", f"cd ../out && cpio -i < {{ARC}}/{fmt}", f"cd ../out && cpio -id < {{ARC}}/{fmt}",
                 checks=("rc", "tree"))
    side_by_side(f"cpio -it {fmt}", f"cpio -it < {{ARC}}/{fmt}", checks=("rc", "names"))
    for pattern, theirs in [("'*.c'", None), ("-f '*.c'", None), ("src/hard", None), ("'src/s*'", None),
                            ("-f src/hard", None), ("'src/sub/*'", None), ("'src/[ab].?'", None),
                            ("'src/[^a]*'", None), ("src/sub", "src/sub 'src/sub/*'"),
                            # '!' separates alternatives here; a class negates with '^'.
                            ("'src/[!a]*'", "'src/[a!]*'")]:
        side_by_side(f"cpio -idm {pattern} {fmt}", f"cd ../out && cpio -idm {pattern} < {{ARC}}/{fmt}",
                     theirs and f"cd ../out && cpio -idm {theirs} < {{ARC}}/{fmt}", checks=("rc", "tree"))
        side_by_side(f"cpio -it {pattern} {fmt}", f"cpio -it {pattern} < {{ARC}}/{fmt}",
                     theirs and f"cpio -it {theirs} < {{ARC}}/{fmt}", checks=("rc", "names"))
for label, ours in [("cpio -idv", "cd ../out && cpio -idv < {ARC}/odc"), ("cpio -itv", "cpio -itv < {ARC}/crc")]:
    side_by_side(label, ours, checks=("rc", "tree", "names"))
for label, ours in [
        ("cpio -id -I", "cd ../out && cpio -id -I {ARC}/odc"),
        ("cpio -idB", "cd ../out && cpio -idB < {ARC}/newc"),
        ("cpio -id -C 1024", "cd ../out && cpio -id -C 1024 < {ARC}/odc"),
        ("cpio -id -E", "printf 'src/a.c\\nsrc/sub/d.txt\\n' > ../l; cd ../out && cpio -id -E ../l < {ARC}/crc")]:
    side_by_side(label, ours, checks=("rc", "tree"))
# Over files already there: kept when as new or newer, replaced with -u.
for label, ours in [
        ("cpio -id over newer", "cd ../out && cpio -idm < {ARC}/odc && echo new > src/a.c && echo new > src/b.h &&"
                                " touch -d 2000-01-01 src/b.h && cpio -idm < {ARC}/odc"),
        ("cpio -idu over newer", "cd ../out && cpio -idm < {ARC}/odc && echo new > src/sub/c.c &&"
                                 " touch -d 2030-01-01 src/sub/c.c && cpio -idmu 'src/sub/*' < {ARC}/odc")]:
    side_by_side(label, ours, checks=("rc", "tree"))

# cpio pass mode.
for label, ours in [
        ("cpio -pdm", "find src | cpio -pdm ../out"),
        ("cpio -pd", "find src -type f | cpio -pd ../out"),
        ("cpio -pdmv", "find src | cpio -pdmv ../out"),
        ("cpio -pdm over newer and older", "find src | cpio -pdm ../out && touch -d 2030-01-01 ../out/src/a.c &&"
                                           " echo o > ../out/src/b.h && touch -d 2000-01-01 ../out/src/b.h &&"
                                           " find src | cpio -pdm ../out"),
        ("cpio -pdmu over newer", "find src | cpio -pdm ../out && echo n > ../out/src/sub/c.c &&"
                                  " touch -d 2030-01-01 ../out/src/sub/c.c && find src/sub | cpio -pdmu ../out"),
        ("cpio -pd, no names", "cpio -pd ../out < /dev/null")]:
    side_by_side(label, ours, checks=("rc", "tree"))
# -E names the files to copy, as standard input does.
side_by_side("cpio -pdm -E", "find src/sub src/b.h > ../l; cpio -pdm -E ../l ../out",
             "find src/sub src/b.h > ../l; cpio -pdm ../out < ../l", checks=("rc", "tree"))

# pax writing: the archive as pax lists it.
for label, ours in [
        ("pax -w -f", "pax -w -f ../out/x.arc src"),
        ("pax -w >", "pax -w src > ../out/x.arc"),
        ("pax -w -x ustar", "pax -w -x ustar -f ../out/x.arc src"),
        ("pax -w -x cpio", "pax -w -x cpio -f ../out/x.arc src"),
        ("pax -w -x sv4crc", "pax -w -x sv4crc -f ../out/x.arc src"),
        ("pax -w -x bcpio", "pax -w -x bcpio -f ../out/x.arc src"),
        ("pax -w, names read", "find src/sub src/b.h | pax -w -f ../out/x.arc"),
        ("pax -w -d", "pax -w -d -f ../out/x.arc src src/sub"),
        ("pax -w -H", "pax -w -H -f ../out/x.arc src/sym src/hard src/sub"),
        ("pax -w -s", "pax -w -s ',^src/,dst/,' -f ../out/x.arc src"),
        ("pax -w -s /g", "pax -w -s ',b,B,g' -f ../out/x.arc src"),
        ("pax -w -s /p", "pax -w -s ',sub,SUB,p' -f ../out/x.arc src/sub"),
        ("pax -w -s two", "pax -w -s ',d\\.txt,D,' -s ',\\.h,.H,' -f ../out/x.arc src"),
        ("pax -w -s empty", "pax -w -s ',^src/b\\.h$,,' -f ../out/x.arc src"),
        ("pax -w -b 5120", "pax -w -b 5120 -f ../out/x.arc src"),
        ("pax -w -t", "pax -w -t -f ../out/x.arc src && stat -c %X src/a.c src/sub/c.c > ../out/atimes"),
        ("pax -w -a", "pax -w -f ../out/x.arc src/b.h && pax -w -a -f ../out/x.arc src/sub"),
        ("pax -w -X", "pax -w -X -f ../out/x.arc src"),
        ("pax -w -v", "pax -w -v -f ../out/x.arc src/sub")]:
    side_by_side(label, ours)
for label, ours in [("pax -w, a link group in part", "pax -w -f ../out/x.arc src/a.c src/sub"),
                    ("pax -w -H, a link group in part", "pax -w -H -f ../out/x.arc src/sym")]:
    side_by_side(label, ours, rc=False)
# pax stores each followed name with its data; a hard link member here.
side_by_side("pax -w -L, a followed link", "pax -w -L -f ../out/x.arc src", checks=("rc",))
# An empty result drops the member; '.' is no metacharacter here.
side_by_side("pax -w -s ',*.c$,,'", "pax -w -s ',*.c$,,' -f ../out/x.arc src/sub",
             "pax -w -s ',.*\\.c$,,' -f ../out/x.arc src/sub")

# pax listing and reading. pax leaves the first names of a newc link
# group empty, so its side reads the same members from the odc archive;
# it cannot give the data of an odc or cpio group to a later name when the
# first is left out, so GNU cpio shows what -c does there.
for fmt in ("ustar", "paxcpio", "odc", "newc"):
    theirs_fmt = "odc" if fmt == "newc" else fmt
    side_by_side(f"pax {fmt}", f"pax -f {{ARC}}/{fmt}", checks=("rc", "names"))
    side_by_side(f"pax -v {fmt}", f"pax -v -f {{ARC}}/{fmt}", checks=("rc", "names"))
    for args, theirs in [
            ("", None), ("-pe", None), ("-pp", None), ("-pm", None), ("-po", None), ("-pa", None),
            ("'src/*.c'", None), ("-c src/hard", None), ("src/sub", None),
            ("-d src/sub", None), ("-s ',^src/,,'", None), ("-s ',b,B,g'", None), ("-s ',b\\.h,x,'", None),
            ("-s ',src,src/x,'", None), ("-s ',^src/b\\.h$,,'", None), ("-s ',^src/,,' -s ',^src$,top,'", None),
            # '!' separates alternatives here; a class negates with '^'.
            ("'src/[!a]*'", "'src/[a!]*'")]:
        side_by_side(f"pax -r {args} {fmt}", f"cd ../out && pax -r {args} -f {{ARC}}/{fmt}",
                     f"cd ../out && pax -r {theirs or args} -f {{ARC}}/{theirs_fmt}", checks=("rc", "tree"),
                     dir_times=True)
    # A hard link's target left out: a tar link member has no data.
    for args, peer_args in [("-c 'src/*.c'", "-c 'src/*.c'"), ("'src/[^a]*'", "'src/[!a]*'")]:
        theirs = (f"cd ../out && pax -r {peer_args} -f {{ARC}}/{fmt}" if fmt == "ustar" else
                  f"cd ../out && {{CPIO}} -idm --no-preserve-owner {peer_args.replace('-c', '-f')} < {{ARC}}/{fmt}")
        side_by_side(f"pax -r {args} {fmt}", f"cd ../out && pax -r {args} -f {{ARC}}/{fmt}", theirs,
                     checks=("rc", "tree"), rc=fmt != "ustar")
    if fmt != "newc":
        # The first member of each pattern, in the archive's order.
        side_by_side(f"pax -r -n {fmt}", f"cd ../out && pax -r -n 'src/*' 'src/sub/*' -f {{ARC}}/{fmt}",
                     checks=("rc", "tree"), dir_times=True)
    side_by_side(f"pax -r < {fmt}", f"cd ../out && pax -r < {{ARC}}/{fmt}",
                 f"cd ../out && pax -r < {{ARC}}/{theirs_fmt}", checks=("rc", "tree"), dir_times=True)
# Over files already there. A directory whose files are replaced in place
# keeps its time here.
for label, ours in [
        ("pax -r over newer", "cd ../out && pax -r -f {ARC}/ustar && echo n > src/a.c && touch -d 2030-01-01 src/a.c"
                              " && pax -r -f {ARC}/ustar 'src/*.?'"),
        ("pax -r -u over newer and older", "cd ../out && pax -r -f {ARC}/ustar && echo n > src/a.c && echo o > src/b.h"
                                           " && touch -d 2030-01-01 src/a.c && touch -d 2000-01-01 src/b.h"
                                           " && pax -r -u -f {ARC}/ustar 'src/*.?'"),
        ("pax -r -k", "cd ../out && pax -r -f {ARC}/ustar && echo n > src/b.h && pax -r -k -f {ARC}/ustar 'src/*.?'"),
        ("pax -rv", "cd ../out && pax -rv -f {ARC}/ustar")]:
    side_by_side(label, ours, checks=("rc", "tree"))

# pax copy mode.
for label, ours in [
        ("pax -rw", "pax -rw src ../out"),
        ("pax -rw -pe", "pax -rw -pe src ../out"),
        ("pax -rw, names read", "find src/sub | pax -rw ../out"),
        ("pax -rw -d", "pax -rw -d src src/sub ../out"),
        ("pax -rw -s", "pax -rw -s ',^src,dst,' src ../out"),
        ("pax -rw -k", "pax -rw src ../out && echo n > ../out/src/b.h && pax -rw -k src/b.h ../out"),
        ("pax -rw -u", "pax -rw src ../out && echo n > ../out/src/b.h && touch -d 2030-01-01 ../out/src/b.h"
                       " && pax -rw -u src/b.h src/sub ../out")]:
    side_by_side(label, ours, checks=("rc", "tree"), dir_times=True)


# Options the peers take and these command lines leave out are refused,
# before anything is read or written, never accepted and ignored.
for ours in ["find src -print0 | cpio -o -0 > ../out/x.arc", "find src -print0 | cpio -o --null > ../out/x.arc",
             "find src | cpio -o --quiet > ../out/x.arc",
             "find src | cpio -o -R 7:8 > ../out/x.arc", "cd ../out && cpio -id --no-absolute-filenames < {ARC}/odc",
             "cpio -i --to-stdout src/a.c < {ARC}/odc", "cd ../out && cpio -id -R 7:8 < {ARC}/odc",
             "cd ../out && cpio -idb < {ARC}/odc", "cd ../out && cpio -ids < {ARC}/odc",
             "cd ../out && cpio -idS < {ARC}/odc", "cd ../out && cpio -id -F {ARC}/odc",
             "find src | cpio -pdl ../out", "find . | cpio -pd -D . ../out", "find src | cpio -oV > ../out/x.arc",
             "pax -w -o write_opt=nodir -f ../out/x.arc src",
             "pax -rw -l src ../out", "pax -w -P -f ../out/x.arc src", "pax -w -0 -f ../out/x.arc src",
             "cd ../out && pax -r -D -f {ARC}/ustar", "cd ../out && pax -r -Y -f {ARC}/ustar",
             "cd ../out && pax -r -T 2001 -f {ARC}/ustar", "cd ../out && pax -r -U root -f {ARC}/ustar"]:
    a, da = run_line(ours, True)
    b, db = run_line(ours, False)
    err = a.stderr.decode()
    out = os.path.join(da, "out")
    # The shell's redirection makes an empty file before the program starts.
    made = sorted(f for f in os.listdir(out)
                  if os.path.isdir(os.path.join(out, f)) or os.path.getsize(os.path.join(out, f)))
    # The peer takes the option, whatever it makes of the rest.
    taken = not re.search(r"invalid option|unrecognized option|usage", b.stderr.decode(), re.I)
    check(f"refused: {ours}", taken and a.returncode == 255 and made == [] and
          re.search(r"^(cpio|pax): (Bad Option|Unsupported option|Illegal header type|SUSv2)", err, re.M),
          f"peer rc={b.returncode} {b.stderr.decode()[-200:]!r}; ours rc={a.returncode} {made} {err[:300]!r}")

finish()
