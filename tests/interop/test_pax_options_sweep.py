"""The pax command line swept option by option against pax. Each row runs
one shell line twice, in a fresh copy of one source tree (in/, with an
empty out/ beside it): once with {P} naming a link tpax to trov, once
naming pax. What a user sees must agree: the exit status (zero or not),
whether a diagnostic is given, the tree left in out/ (and in/ where the
line changes it), what the line prints, and the archive out/x.arc as the
peers read it back (pax, GNU tar or GNU cpio, as the format fits). Where
the line means something else here on purpose, the row gives the peer its
own line or the status expected of ours. Options this command line leaves
out are refused before anything is read or written. Listing lines, -s and
the hard-link groups of cpio formats have sweeps of their own."""
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import time
from trovtest import TROV, check, finish, tempdir, have

if not all(have(p) for p in ("pax", "tar", "cpio", "setpriv")):
    print("pax, GNU tar, GNU cpio or setpriv missing; install pax, tar, cpio and util-linux")
    sys.exit(1)

tmp = tempdir()
# The unprivileged rows reach the archives through it.
os.chmod(tmp, 0o755)
links = os.path.join(tmp, "bin")
os.mkdir(links)
os.symlink(TROV, os.path.join(links, "tpax"))
PEERS = {"PAX": shutil.which("pax"), "TAR": shutil.which("tar"), "CPIO": shutil.which("cpio")}
ENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
ROOT = os.geteuid() == 0
USER = "setpriv --reuid 65534 --regid 65534 --clear-groups "
# Times the runs give (extraction without times, a directory made on the
# way) are alike on both sides whatever the second.
RECENT = (time.time() - 3600) * 10**9


def put(path, data, mode=0o644, mtime=1600000000, owner=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if owner and ROOT:
        os.chown(path, *owner)
    os.chmod(path, mode)
    os.utime(path, (1400000000, mtime))


def make_source(d):
    put(f"{d}/src/a.c", b"int a;\n")
    os.link(f"{d}/src/a.c", f"{d}/src/hard")
    put(f"{d}/src/b.h", b"#define B\n", 0o600, owner=(1234, 4321))
    put(f"{d}/src/sub/c.c", bytes(i % 251 for i in range(1500)), mtime=1500000000)
    put(f"{d}/src/sub/d.txt", b"d\n", 0o755)
    # Set-id bits come back only where the owner may.
    put(f"{d}/src/setuid", b"#!/bin/sh\n", 0o4755, owner=(1234, 4321))
    put(f"{d}/src/setgid", b"g\n", 0o2750)
    os.makedirs(f"{d}/src/empty")
    os.symlink("a.c", f"{d}/src/sym")
    os.utime(f"{d}/src/sym", (1400000000, 1600000000), follow_symlinks=False)
    os.symlink("src", f"{d}/srclink")
    for sub in ("src/sub", "src/empty", "src"):
        os.utime(f"{d}/{sub}", (1400000000, 1450000000))


# Archives in every format pax writes, by pax.
ARC = os.path.join(tmp, "arc")
FORMATS = ("ustar", "tar", "cpio", "bcpio", "sv4cpio", "sv4crc")
make_source(os.path.join(tmp, "origin"))
os.mkdir(ARC)
for fmt in FORMATS:
    p = subprocess.run([PEERS["PAX"], "-w", "-x", fmt, "-f", f"{ARC}/{fmt}", "src"], cwd=os.path.join(tmp, "origin"),
                       env=ENV, capture_output=True)
    check(f"pax writes {fmt}", p.returncode == 0, p.stderr.decode()[-300:])

n = 0


def run_line(line, ours, user):
    global n
    n += 1
    d = os.path.join(tmp, f"{'ours' if ours else 'peer'}{n}")
    make_source(os.path.join(d, "in"))
    os.mkdir(os.path.join(d, "out"))
    if user:
        os.chmod(d, 0o755)
        os.chmod(os.path.join(d, "out"), 0o777)
    line = line.format(P=os.path.join(links, "tpax") if ours else PEERS["PAX"], ARC=ARC, **PEERS)
    if user:
        line = USER + "sh -c '" + line.replace("'", "'\\''") + "'"
    p = subprocess.run(line, shell=True, cwd=os.path.join(d, "in"), env=ENV, capture_output=True, timeout=60)
    return p, d


def tree(top, atimes=False):
    """What a user sees of a tree: type and mode, content, link target,
    modification (and with atimes access) seconds, owner as root; the
    hard-link groups. Each entry is examined before it is read."""
    seen, inodes = {}, {}
    for dirpath, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, top)
            if rel.endswith(".arc") or rel.startswith("x.tgz"):
                continue
            st = os.lstat(path)
            when = lambda ns: "recent" if ns > RECENT else ns // 10**9
            content = target = None
            if stat.S_ISREG(st.st_mode):
                inodes.setdefault(st.st_ino, []).append(rel)
                with open(path, "rb") as f:
                    content = hashlib.sha256(f.read()).hexdigest()[:16]
            if stat.S_ISLNK(st.st_mode):
                target = os.readlink(path)
            seen[rel] = (stat.filemode(st.st_mode), content, target,
                         None if stat.S_ISLNK(st.st_mode) else when(st.st_mtime_ns),
                         when(st.st_atime_ns) if atimes and stat.S_ISREG(st.st_mode) else None,
                         (st.st_uid, st.st_gid) if ROOT else None)
    return seen, sorted(sorted(g) for g in inodes.values() if len(g) > 1)


NOISE = re.compile(r"\d+ blocks \+ \d+ bytes|^Blocksize = |too many bits in mode field|^\d+ blocks?$"
                   r"|^(ustar|tar|cpio|bcpio|sv4cpio|sv4crc) vol \d")


def diagnostics(err):
    """The lines a user reads as a problem: statistics and notes dropped."""
    lines = [re.sub(r"^\S*(pax|tar|cpio): ", "", x) for x in err.decode(errors="replace").splitlines()]
    return [x for x in lines if x.strip() and not NOISE.search(x)]


def printed(out):
    """Standard output with the link targets of the listing dropped."""
    return [x.split(" -> ")[0].split(" == ")[0].rstrip("/") for x in out.decode(errors="replace").splitlines()]


def read_back(d):
    """out/x.arc as the peers that read its format extract and list it."""
    arc = os.path.join(d, "out", "x.arc")
    if not os.path.exists(arc) or not os.path.getsize(arc):
        return None
    with open(arc, "rb") as f:
        head = f.read(512)
    if head[:2] == b"\x1f\x8b":
        plain = arc + ".plain"
        with open(plain, "wb") as f:
            subprocess.run(["gzip", "-dc", arc], stdout=f)
        arc, head = plain, open(plain, "rb").read(512)
    is_cpio = head[:6] in (b"070707", b"070701", b"070702") or head[:2] in (b"\xc7\x71", b"\x71\xc7")
    # pax hands the data of a newc link group to its first name only.
    readers = ([[PEERS["CPIO"], "-idm", "--quiet", "-I", arc]] if is_cpio else [[PEERS["TAR"], "-xpf", arc]])
    if not head[:6] in (b"070701", b"070702"):
        readers.append([PEERS["PAX"], "-r", "-pe", "-f", arc])
    got = []
    for k, cmd in enumerate(readers):
        dest = os.path.join(d, f"read{k}")
        os.mkdir(dest)
        p = subprocess.run(cmd, cwd=dest, env=ENV, capture_output=True)
        got.append((os.path.basename(cmd[0]), p.returncode == 0, tree(dest)))
    names = [PEERS["CPIO"], "-it", "--quiet", "-I", arc] if is_cpio else [PEERS["TAR"], "-tf", arc]
    listed = subprocess.run(names, env=ENV, capture_output=True).stdout.decode().split("\n")
    # Names met again under a listed directory are stored once more by pax,
    # and here too, but a linked file's name only once.
    got.append(("names", sorted({x.rstrip("/") for x in listed})))
    return got


def row(label, ours, theirs=None, checks="smt", rc=None, user=False, atimes=False, groups=True):
    """checks: s status, m whether a diagnostic is given, t the tree in
    out/, i the tree in in/, o standard output, a the archive read back.
    rc: the status expected of ours (True zero) where it differs; groups:
    whether hard-link groups are compared."""
    a, da = run_line(ours, True, user)
    b, db = run_line(theirs or ours, False, user)
    detail = f"ours rc={a.returncode} {a.stderr.decode()[-500:]!r}; peer rc={b.returncode} {b.stderr.decode()[-300:]!r}"
    if "s" in checks:
        want = (b.returncode == 0) if rc is None else rc
        check(f"{label}: status", (a.returncode == 0) == want, detail)
    if "m" in checks:
        ma, mb = diagnostics(a.stderr), diagnostics(b.stderr)
        check(f"{label}: a diagnostic given", bool(ma) == bool(mb), f"ours {ma[:3]} peer {mb[:3]}")
    for letter, sub in (("t", "out"), ("i", "in")):
        if letter in checks:
            (ta, ga), (tb, gb) = tree(os.path.join(da, sub), atimes), tree(os.path.join(db, sub), atimes)
            diff = sorted(k for k in set(ta) | set(tb) if ta.get(k) != tb.get(k))
            check(f"{label}: tree {sub}/", not diff, f"{[(k, ta.get(k), tb.get(k)) for k in diff[:4]]} {detail}")
            if groups:
                check(f"{label}: hard links in {sub}/", ga == gb, f"{ga} {gb}")
    if "o" in checks:
        check(f"{label}: output", printed(a.stdout) == printed(b.stdout),
              f"{printed(a.stdout)[:12]} {printed(b.stdout)[:12]} {detail}")
    if "a" in checks:
        ra, rb = read_back(da), read_back(db)
        diff = ra if rb is None or ra is None else [(x, y) for x, y in zip(ra, rb) if x != y]
        check(f"{label}: archive as the peers read it", ra == rb, f"{str(diff)[:700]} {detail}")


A = "{ARC}/ustar"

# Listing: patterns select, a pattern matching nothing is reported and
# fails the run, -c inverts, -n takes one member per pattern.
for label, line in [
        ("list", f"{{P}} -f {A}"),
        ("list from standard input", f"{{P}} < {A}"),
        ("list patterns", f"{{P}} -f {A} 'src/*.c' src/sub"),
        ("list a pattern matching nothing", f"{{P}} -f {A} nomatch 'src/a*'"),
        ("list -c", f"{{P}} -c -f {A} 'src/*.c'"),
        ("list -c without patterns", f"{{P}} -c -f {A}"),
        ("list -c, a pattern matching nothing", f"{{P}} -c -f {A} nomatch"),
        ("list -n", f"{{P}} -n -f {A} 'src/a*' 'src/*.c'"),
        ("list -n, a member taken by an earlier pattern", f"{{P}} -n -f {A} 'src/*.c' 'src/a*'"),
        ("list -d", f"{{P}} -d -f {A} src/sub"),
        ("list a missing archive", "{P} -f ../none")]:
    row(label, line, checks="smo")
for fmt in FORMATS:
    row(f"list {fmt}", f"{{P}} -f {{ARC}}/{fmt}", checks="smo")

# Reading every format pax writes, and the operand rules.
for fmt in FORMATS:
    row(f"read {fmt} -pe", f"cd ../out && {{P}} -r -pe -f {{ARC}}/{fmt}")
for label, line in [
        ("read", f"cd ../out && {{P}} -r -f {A}"),
        ("read from standard input", f"cd ../out && {{P}} -r < {A}"),
        ("read patterns", f"cd ../out && {{P}} -r -f {A} 'src/*.c' src/sub"),
        ("read a pattern matching nothing", f"cd ../out && {{P}} -r -f {A} nomatch 'src/a*'"),
        ("read -c", f"cd ../out && {{P}} -r -c -f {A} 'src/s*'"),
        ("read -n", f"cd ../out && {{P}} -r -n -f {A} 'src/s*' 'src/*.c'"),
        ("read a missing archive", "cd ../out && {P} -r -f ../none"),
        # Without -k whatever is in the way is replaced: links, and an
        # empty directory; a directory with content stays.
        ("read twice", f"cd ../out && {{P}} -r -f {A} && {{P}} -r -f {A}"),
        ("read twice, cpio", "cd ../out && {P} -r -f {ARC}/cpio && {P} -r -f {ARC}/cpio"),
        ("read over an empty directory", f"cd ../out && mkdir -p src/b.h && {{P}} -r -f {A}"),
        ("read over a directory with content", f"cd ../out && mkdir -p src/b.h/x && {{P}} -r -f {A}"),
        ("read -z", "{PAX} -w -z -f ../out/x.tgz src && cd ../out && {P} -r -z -f x.tgz")]:
    row(label, line)
# Files kept by -u and -k are named here.
for label, line in [
        ("read -u over an older link", f"cd ../out && {{P}} -r -f {A} && ln -sfn b.h src/sym &&"
                                       f" touch -h -d 2000-01-01 src/sym && {{P}} -r -u -f {A}"),
        ("read -u over a newer link", f"cd ../out && {{P}} -r -f {A} && ln -sfn b.h src/sym &&"
                                      f" touch -h -d 2030-01-01 src/sym && {{P}} -r -u -f {A}"),
        ("read -k over a link", f"cd ../out && {{P}} -r -f {A} && ln -sfn b.h src/sym && {{P}} -r -k -f {A}"),
        ("copy -u over an older link", "{P} -rw src ../out && ln -sfn b.h ../out/src/sym &&"
                                       " touch -h -d 2000-01-01 ../out/src/sym && {P} -rw -u src ../out"),
        ("copy -k over a link", "{P} -rw src ../out && ln -sfn b.h ../out/src/sym && {P} -rw -k src ../out")]:
    row(label, line, checks="sti")

# -p: what comes back of modes, owners and times; the last letter wins.
for p in ("", "-pa", "-pe", "-po", "-pp", "-pam", "-pap", "-pae", "-pea", "-pme", "-pop"):
    row(f"read {p}", f"cd ../out && {{P}} -r {p} -f {A}", atimes=True)
# -p m leaves every time to the extraction here; pax keeps access times.
for p in ("-pm", "-pem", "-ppm"):
    row(f"read {p}", f"cd ../out && {{P}} -r {p} -f {A}")
for p in ("", "-pp", "-pm", "-pa") if ROOT else ():
    row(f"read {p} as a user", f"cd ../out && {{P}} -r {p} -f {A}", user=True, atimes=p != "-pm")
# An owner is changed only as root: the unprivileged run is no failure.
for p in ("-pe", "-po") if ROOT else ():
    row(f"read {p} as a user", f"cd ../out && {{P}} -r {p} -f {A}", checks="s", rc=True, user=True)

# Writing: the default format, names from standard input, missing files.
for label, line in [
        ("write", "{P} -w -f ../out/x.arc src"),
        ("write in ustar by default", "{P} -w -f ../out/x.arc src/b.h && od -An -c -j257 -N8 ../out/x.arc"),
        ("write to standard output", "{P} -w src/sub src/b.h > ../out/x.arc"),
        ("write a missing file", "{P} -w -f ../out/x.arc src/sub nosuch"),
        ("write names read", "find src/sub src/b.h | {P} -w -f ../out/x.arc"),
        ("write names read, one missing", "printf 'src/b.h\\nnosuch\\n' | {P} -w -f ../out/x.arc"),
        # Listed directories are descended: every file comes twice, and
        # a linked file under more names than it has is no problem.
        ("write find's output", "find src | {P} -w -f ../out/x.arc"),
        ("write find's output -d", "find src | {P} -w -d -f ../out/x.arc"),
        ("write -H", "{P} -w -H -f ../out/x.arc srclink"),
        ("write a link", "{P} -w -f ../out/x.arc srclink"),
        ("write -z", "{P} -w -z -f ../out/x.arc src/sub src/b.h"),
        ("write -t", "{P} -w -t -f ../out/x.arc src/sub && stat -c '%n %X' src/sub/c.c src/sub/d.txt")]:
    row(label, line, checks="smao")
# -x: the format names here and the peer's for the same format.
for ours, theirs in [("ustar", "ustar"), ("tar", "tar"), ("cpio", "cpio"), ("bin", "bcpio"), ("asc", "sv4cpio"),
                     ("crc", "sv4crc")]:
    row(f"write -x {ours}", f"{{P}} -w -x {ours} -f ../out/x.arc src", f"{{P}} -w -x {theirs} -f ../out/x.arc src",
        checks="sma")
    # pax's own names are taken too.
    if theirs != ours:
        row(f"write -x {theirs}", f"{{P}} -w -x {theirs} -f ../out/x.arc src", checks="sma")
# -b: record sizes and refusals of bad ones.
for size in ("512", "5120", "10b", "20k", "2x512", "32256", "0", "1000", "abc", "-512"):
    row(f"write -b {size}", f"{{P}} -w -b {size} -f ../out/x.arc src/sub && stat -c %s ../out/x.arc",
        checks="smao")

# Appending to each format; without operands the names come from
# standard input; -u adds only what is newer.
for ours, theirs in [("ustar", "ustar"), ("tar", "tar"), ("cpio", "cpio"), ("bin", "bcpio"), ("asc", "sv4cpio"),
                     ("crc", "sv4crc")]:
    row(f"append to {theirs}", f"{{PAX}} -w -x {theirs} -f ../out/x.arc src/b.h && {{P}} -w -a -f ../out/x.arc src/sub",
        checks="sma")
    row(f"append -x {ours} to {theirs}",
        f"{{PAX}} -w -x {theirs} -f ../out/x.arc src/b.h && {{P}} -w -a -x {ours} -f ../out/x.arc src/sub",
        f"{{PAX}} -w -x {theirs} -f ../out/x.arc src/b.h && {{P}} -w -a -x {theirs} -f ../out/x.arc src/sub",
        checks="sma")
for label, line in [
        ("append names read", "{PAX} -w -f ../out/x.arc src/b.h && echo src/sub/c.c | {P} -w -a -f ../out/x.arc"),
        ("append -u names read", "{PAX} -w -f ../out/x.arc src/b.h && printf 'src/b.h\\nsrc/sub/c.c\\n' |"
                                 " {P} -w -a -u -f ../out/x.arc"),
        ("append -u, nothing newer", "{PAX} -w -f ../out/x.arc src/b.h && {P} -w -a -u -f ../out/x.arc src/b.h"),
        ("append -u, a newer file", "{PAX} -w -f ../out/x.arc src/b.h && touch src/b.h &&"
                                    " {P} -w -a -u -f ../out/x.arc src/b.h"),
        ("append cpio members to a ustar archive",
         "{PAX} -w -f ../out/x.arc src/b.h && {P} -w -a -x cpio -f ../out/x.arc src/sub")]:
    row(label, line, checks="sma")

# Copying: the target directory operand, names from standard input,
# links followed, objects in the way.
for label, line in [
        ("copy", "{P} -rw src ../out"),
        ("copy names read", "find src/sub src/b.h | {P} -rw ../out"),
        ("copy a missing file", "{P} -rw src/sub nosuch ../out"),
        ("copy to a missing directory", "{P} -rw src ../none"),
        ("copy to a file", "{P} -rw src/sub src/b.h"),
        ("copy without a target", "echo src/b.h | {P} -rw"),
        ("copy twice", "{P} -rw src ../out && {P} -rw src ../out"),
        ("copy -H", "{P} -rw -H srclink ../out"),
        ("copy a link", "{P} -rw srclink ../out"),
        ("copy -t", "{P} -rw -t src/sub ../out && stat -c '%n %X' src/sub/c.c src/sub/d.txt"),
        ("copy -pp as a user", "{P} -rw -pp src/sub src/sym ../out")]:
    if ROOT or not label.endswith("as a user"):
        row(label, line, checks="smtio", user=label.endswith("as a user"))
row("copy find's output", "find src | {P} -rw ../out", checks="smti")
if ROOT:
    specials = "mkfifo src/fifo && mknod src/null c 1 3 && "
    row("copy specials twice", specials + "{P} -rw -pe src/fifo src/null ../out && {P} -rw -pe src ../out",
        checks="smti")
    row("write specials", specials + "{P} -w -f ../out/x.arc src/fifo src/null", checks="sma")
    row("write specials -x cpio", specials + "{P} -w -x cpio -f ../out/x.arc src/fifo src/null", checks="sma")
# pax links the names of a file reached through followed links in groups
# of its own making; here they are one group.
row("write -L", "{P} -w -L -f ../out/x.arc srclink src/sym", checks="smo")
row("copy -L", "{P} -rw -L srclink src/sym ../out", checks="smtio", groups=False)

# Options pax takes that this command line leaves out are refused before
# anything is read or written.
for line in ["{P} -w -j -f ../out/x.arc src", "{P} -w -J -f ../out/x.arc src", "{P} -w -B 1m -f ../out/x.arc src",
             "{P} -w -M norm -f ../out/x.arc src", "{P} -w -O -f ../out/x.arc src",
             "{P} -w -G root -f ../out/x.arc src", f"cd ../out && {{P}} -r -E 3 -f {A}",
             f"cd ../out && {{P}} -r -Z -f {A}", "{P} -rw -l src ../out"]:
    a, da = run_line(line, True, False)
    b, db = run_line(line, False, False)
    out = os.path.join(da, "out")
    made = sorted(f for f in os.listdir(out) if os.path.isdir(os.path.join(out, f))
                  or os.path.getsize(os.path.join(out, f)))
    taken = not re.search(r"invalid option|usage", b.stderr.decode(), re.I)
    check(f"refused: {line}", taken and a.returncode == 255 and made == [] and
          re.search(r"tpax: (Bad Option|Unsupported option|Illegal header type|SUSv2)", a.stderr.decode()),
          f"peer rc={b.returncode} {b.stderr.decode()[-200:]!r}; ours rc={a.returncode} {made} {a.stderr[:300]!r}")

finish()
