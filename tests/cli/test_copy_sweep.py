"""Copy mode over a tree of every kind of file, compared with the source and
with what cp -a makes: content, holes, type, mode, owner, nanosecond times,
link structure, device numbers, extended attributes, ACLs and file flags;
copies into an existing tree; the ways a copy fails (full or read-only
target, unreadable or vanishing sources, signals to either process); and
the pass modes of the cpio and pax interfaces."""
import hashlib
import os
import signal
import stat
import subprocess
import time
from trovtest import TROV, run, expect, check, finish, tempdir, have

tmp = tempdir()
src = os.path.join(tmp, "src")
NS = 1600000000 * 10**9 + 123456789
DIR_NS = 1500000000 * 10**9 + 987654321


def put(path, data=b"", mode=0o644, ns=NS):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, ns=(ns, ns))


def sparse(path, pieces, size):
    with open(path, "wb") as f:
        for offset, data in pieces:
            f.seek(offset)
            f.write(data)
        f.truncate(size)
    os.utime(path, ns=(NS, NS))


def setfacl(*args):
    return have("setfacl") and subprocess.run(["setfacl", *args], capture_output=True).returncode == 0


def make_source():
    for d in ("a/b", "odd", "acldir", "D" * 100 + "/" + "E" * 100):
        os.makedirs(os.path.join(src, d))
    for size in (0, 1, 511, 512, 513, 10240, 70000):
        put(f"{src}/a/f{size}", os.urandom(size))
    put(f"{src}/a/big", os.urandom(9 << 20))  # more than the default FIFO holds
    sparse(f"{src}/sparse", [(0, b"head"), (5 << 20, b"mid"), (12 << 20, b"tail")], 12 << 20)
    sparse(f"{src}/hole-at-end", [(0, b"x")], 3 << 20)
    sparse(f"{src}/all-hole", [], 1 << 20)
    os.link(f"{src}/a/f1", f"{src}/a/b/f1-link")
    os.link(f"{src}/a/f1", f"{src}/f1-top")
    os.link(f"{src}/sparse", f"{src}/a/sparse-link")
    for name, target in (("a/rel", "../f1-top"), ("abs", "/etc/passwd"), ("dangling", "nowhere"), ("dirlink", "a/b")):
        os.symlink(target, f"{src}/{name}")
    os.mkfifo(f"{src}/fifo", 0o640)
    os.mknod(f"{src}/chr", stat.S_IFCHR | 0o600, os.makedev(1, 3))
    os.mknod(f"{src}/blk", stat.S_IFBLK | 0o640, os.makedev(259, 70000))
    for d in ("d555", "d700", "d1777", "dsgid"):
        os.makedirs(f"{src}/odd/{d}")
        if d != "d555":
            put(f"{src}/odd/{d}/in", b"in")
    put(f"{src}/odd/setuid", b"#!/bin/sh\n", 0o4711)
    put(f"{src}/{'D' * 100}/{'E' * 100}/{'L' * 200}", b"long")
    os.makedirs(os.fsencode(src) + b"/n\xffn")
    put(os.fsencode(src) + b"/n\xffn/\xe9t\xe9", b"latin-1 name")
    put(f"{src}/before-1970", b"old", ns=-86400 * 3650 * 10**9 + 5)
    put(f"{src}/owned-nameless", b"own")
    os.chown(f"{src}/owned-nameless", 4321, 8765)
    put(f"{src}/owned-named", b"own")
    os.chown(f"{src}/owned-named", 1, 1)
    put(f"{src}/xattrs", b"attrs")
    os.setxattr(f"{src}/xattrs", "user.one", b"1")
    os.setxattr(f"{src}/xattrs", "trusted.two", b"\x00\x01binary")
    os.setxattr(f"{src}/xattrs", "security.three", b"sec")
    os.setxattr(f"{src}/a", "user.dir", b"on a directory")
    put(f"{src}/acl", b"acl")
    acls = setfacl("-m", "u:4321:rw,g:8765:r,m:rw", f"{src}/acl") and \
        setfacl("-m", "u:4321:rwx", "-d", "-m", "u:4321:rx", f"{src}/acldir")
    put(f"{src}/flagged", b"flags")
    flags = have("chattr") and subprocess.run(["chattr", "+d", f"{src}/flagged"]).returncode == 0
    # Directories last: filling them changes their times.
    for d, mode in (("odd/d555", 0o555), ("odd/d700", 0o700), ("odd/d1777", 0o1777), ("odd/dsgid", 0o2755),
                    ("a/b", 0o755), ("a", 0o755), ("odd", 0o755), ("acldir", 0o755)):
        os.chmod(f"{src}/{d}", mode)
        os.utime(f"{src}/{d}", ns=(DIR_NS, DIR_NS))
    return acls, flags


def file_flags(path):
    r = subprocess.run(["lsattr", "-d", path], capture_output=True)
    return r.stdout.split()[0] if r.returncode == 0 and r.stdout else None


def data_ranges(path):
    """Where the file has data, rounded to 4 KiB: its holes, unlike a block
    count, do not depend on how the file system lays out its metadata."""
    ranges, fd = [], os.open(path, os.O_RDONLY)
    try:
        end, pos = os.fstat(fd).st_size, 0
        while pos < end:
            try:
                start = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            pos = os.lseek(fd, start, os.SEEK_HOLE)
            ranges.append((start // 4096, (pos + 4095) // 4096))
    finally:
        os.close(fd)
    return ranges


def snapshot(top):
    """relative name -> attributes; and the hard-link groups."""
    entries, inodes = {}, {}
    btop = os.fsencode(top)
    for dirpath, dirs, files in os.walk(btop):
        for name in dirs + files:
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, btop)
            st = os.lstat(p)
            e = dict(mode=oct(st.st_mode), owner=(st.st_uid, st.st_gid))
            if stat.S_ISLNK(st.st_mode):
                e["target"] = os.readlink(p)
            else:
                e["mtime"] = st.st_mtime_ns
                e["xattrs"] = sorted((k, os.getxattr(p, k)) for k in os.listxattr(p))
                e["flags"] = file_flags(p)
            if stat.S_ISREG(st.st_mode):
                e["size"] = st.st_size
                e["data"] = hashlib.sha256(open(p, "rb").read()).hexdigest()
                e["blocks"] = data_ranges(p)
                inodes.setdefault(st.st_ino, []).append(rel)
            if stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
                e["rdev"] = (os.major(st.st_rdev), os.minor(st.st_rdev))
            entries[rel] = e
    return entries, sorted(sorted(g) for g in inodes.values() if len(g) > 1)


def differences(want, got, ignore=()):
    (we, wl), (ge, gl) = want, got
    found = []
    for rel in sorted(set(we) | set(ge)):
        if rel not in ge or rel not in we:
            found.append(f"{rel!r} {'missing' if rel not in ge else 'extra'}")
            continue
        for key in sorted(set(we[rel]) | set(ge[rel])):
            if key not in ignore and we[rel].get(key) != ge[rel].get(key):
                found.append(f"{rel!r} {key}: {ge[rel].get(key)!r} != {we[rel].get(key)!r}")
    if wl != gl:
        found.append(f"links {gl} != {wl}")
    return found


def fresh(name):
    d = os.path.join(tmp, name)
    os.makedirs(d)
    return d


acls_made, flags_made = make_source()
want = snapshot(src)
cp_a = os.path.join(tmp, "cp-a")
subprocess.run(["cp", "-a", src, cp_a], check=True)
by_cp = snapshot(cp_a)

# What each set of options must carry. Without -sparse holes are filled;
# without -xattr and -acl no attributes come along (ACLs live in system.*);
# without -xfflags no flags.
ALL = ["-xattr", "-acl", "-sparse", "-xfflags"]
CASES = [
    ("plain", [], ("blocks", "xattrs", "flags")),
    ("-p", ["-p"], ("blocks", "xattrs", "flags")),
    ("all", ALL, ()),
    ("all fs=1", ALL + ["fs=1"], ()),
    ("all fs=3k", ALL + ["fs=3k"], ()),
    ("all fs=100k", ALL + ["fs=100k"], ()),
    ("-sparse fs=1 b=1", ["-sparse", "fs=1", "b=1"], ("xattrs", "flags")),
]
if not acls_made or not flags_made:
    print("SKIP ACL or flag comparison: not supported here")
for label, opts, ignore in CASES:
    ignore = set(ignore) | ({"xattrs"} if not acls_made else set()) | ({"flags"} if not flags_made else set())
    dst = fresh("to-" + label.replace(" ", "-"))
    r = run(["-copy", "-no-fsync", *opts, f"C={src}", ".", dst], argv0="trov", timeout=60)
    check(f"{label}: status", r.rc == 0, repr(r))
    problems = differences(want, snapshot(dst), ignore)
    check(f"{label}: same as the source", not problems, "\n    ".join(problems[:12]))
    # Without -sparse the data must still be the same, holes filled.
    if "blocks" in ignore:
        got = snapshot(dst)[0]
        check(f"{label}: holes filled", got[b"sparse"]["blocks"] == [(0, 3072)], got[b"sparse"]["blocks"])
    if label == "all":
        # cp -a carries no file flags; everything else must agree with it.
        problems = differences(by_cp, snapshot(dst), {"flags"})
        check("all: same as cp -a", not problems, "\n    ".join(problems[:12]))

# Selections: named arguments (a link to a file left out is reported), and
# an exclude pattern, which the create side applies as it would for -c.
dst = fresh("selected")
r = run(["-copy", "-no-fsync", f"C={src}", "a/b", "odd", dst], argv0="trov")
got = snapshot(dst)[0]
check("arguments: only those copied", r.rc == 254 and
      set(got) == {b"a"} | {k for k in want[0] if k.startswith((b"a/b/", b"odd")) or k == b"a/b"}
      and "Missing links to 'a/b/f1-link'" in r.err, repr(r))
dst = fresh("excluded")
r = run(["-copy", "-no-fsync", f"C={src}", "pat=*f5*", "-not", ".", dst], argv0="trov")
got = snapshot(dst)[0]
check("exclude: the matches left out, nothing else", r.rc == 0 and
      set(got) == {k for k in want[0] if b"f5" not in k}, repr(r))


# Into an existing tree: a newer file there is kept unless -U; -k keeps all.
def existing(name):
    s, d = fresh(f"{name}-s"), fresh(f"{name}-d")
    for where, body, secs in ((s, b"src newer", 2000000000), (d, b"dst older", 1000000000)):
        put(f"{where}/older-there", body, ns=secs * 10**9)
    for where, body, secs in ((s, b"src older", 1000000000), (d, b"dst newer", 2000000000)):
        put(f"{where}/newer-there", body, ns=secs * 10**9)
    put(f"{s}/only-src", b"new")
    return s, d


for opt, older, newer, rc in (([], b"src newer", b"dst newer", 0), (["-U"], b"src newer", b"src older", 0),
                              (["-k"], b"dst older", b"dst newer", 0)):
    s, d = existing("existing" + "".join(opt))
    r = run(["-copy", "-no-fsync", *opt, f"C={s}", ".", d], argv0="trov")
    label = f"existing tree {' '.join(opt) or 'plain'}"
    check(f"{label}: status", r.rc == rc, repr(r))
    check(f"{label}: contents", open(f"{d}/older-there", "rb").read() == older and
          open(f"{d}/newer-there", "rb").read() == newer and open(f"{d}/only-src", "rb").read() == b"new", repr(r))
    if not opt:
        check(f"{label}: kept file named", "current 'newer-there' newer.\n" in r.err, repr(r))

# A full target and a read-only one: each file that failed is named and the
# run ends with problems.
mnt = fresh("mnt")
full_src = fresh("full-src")
put(f"{full_src}/a", os.urandom(3_000_000))
put(f"{full_src}/z", b"z")
for opts, err in (("size=1m", "No space left on device. Error writing 'a'.\n"),
                  ("size=1m,ro", "Read-only file system. Cannot create 'z'.\n")):
    if subprocess.run(["mount", "-t", "tmpfs", "-o", opts, "tmpfs", mnt], capture_output=True).returncode != 0:
        print(f"SKIP {opts}: cannot mount a tmpfs here")
        continue
    try:
        r = run(["-copy", "-no-fsync", f"C={full_src}", ".", mnt], argv0="trov")
        expect(f"target {opts}", r, rc=254, err_has=[err, "Processed all possible files, despite earlier errors.\n"])
    finally:
        subprocess.run(["umount", mnt])

# Unreadable sources, as a user who cannot read them.
if have("setpriv"):
    unread = fresh("unreadable")
    os.chmod(tmp, 0o755)
    os.chmod(unread, 0o755)
    put(f"{unread}/secret", b"s", 0o000)
    os.makedirs(f"{unread}/closed")
    os.chmod(f"{unread}/closed", 0o000)
    put(f"{unread}/open", b"o")
    dst = fresh("unreadable-to")
    os.chown(dst, 65534, 65534)
    p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", TROV, "-copy", "-no-fsync",
                        f"C={unread}", ".", dst], capture_output=True, text=True, timeout=60)
    check("unreadable: named, counted", p.returncode == 254 and "Cannot open 'secret'" in p.stderr and
          "Cannot open 'closed'" in p.stderr and "open 2" in p.stderr, repr(p))
    check("unreadable: the rest copied", open(f"{dst}/open", "rb").read() == b"o")

# Signals and a vanishing file. The extracting parent is held stopped while
# the create side fills a small ring inside "big" and blocks; then the
# signal goes to one side. Whatever happens, the status must tell, and no
# process of the run may stay behind.
slow = fresh("slow-src")
put(f"{slow}/big", os.urandom(8 << 20))
put(f"{slow}/victim", b"v" * 1000)
put(f"{slow}/small", b"s" * 100)


def default_signals():
    for sig in (signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def children(pid):
    try:
        return [int(x) for x in open(f"/proc/{pid}/task/{pid}/children").read().split()]
    except OSError:
        return []


def running(pid):
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def session_left(sid):
    # An orphan that has exited waits for init to reap it: not running.
    r = subprocess.run(["pgrep", "-s", str(sid)], capture_output=True, text=True)
    return [pid for pid in r.stdout.split() if running(pid)]


def start_stalled(dst):
    """A copy whose extracting side is stopped once its creating side runs,
    or None when the whole copy ran before the fork was seen (a loaded
    machine lets it run that long)."""
    p = subprocess.Popen(["trov", "-copy", "-no-fsync", "fs=1", f"C={slow}", "big", "victim", "small", dst],
                         executable=TROV, stderr=subprocess.PIPE, start_new_session=True,
                         preexec_fn=default_signals, env=dict(os.environ, LC_ALL="C"))
    os.kill(p.pid, signal.SIGSTOP)
    deadline = time.time() + 10
    while not children(p.pid) and time.time() < deadline:
        os.kill(p.pid, signal.SIGCONT)
        # Watched without sleeping: a sleep under load gives it time to finish.
        until = time.time() + 0.002
        while not children(p.pid) and time.time() < until:
            pass
        os.kill(p.pid, signal.SIGSTOP)
    kids = children(p.pid)
    if kids:
        return p, kids
    os.kill(p.pid, signal.SIGCONT)
    p.communicate(timeout=30)
    return None, []


def stalled_copy(label, target, sig=None, before=None):
    for attempt in range(5):
        dst = fresh(f"stalled-{label.replace(' ', '-')}-{attempt}")
        p, kids = start_stalled(dst)
        if p:
            break
    check(f"{label}: the copy was caught running", p is not None)
    if not p:
        return None, "", dst
    time.sleep(0.2)  # the create side fills the ring and waits
    if before:
        before()
    if sig:
        os.kill(p.pid if target == "parent" else kids[0], sig)
    os.kill(p.pid, signal.SIGCONT)
    try:
        err = p.communicate(timeout=30)[1].decode()
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        err = "TIMEOUT " + p.communicate()[1].decode()
    time.sleep(0.1)
    left = session_left(p.pid)
    check(f"{label}: nothing left behind", not left, f"{left} {kids}")
    return p.returncode, err, dst


rc, err, dst = stalled_copy("vanished", None, before=lambda: os.unlink(f"{slow}/victim"))
check("vanished: named and counted", rc == 254 and "Cannot stat 'victim'" in err and
      open(f"{dst}/small", "rb").read() == b"s" * 100, f"rc={rc} {err}")
put(f"{slow}/victim", b"v" * 1000)
for target, sig in (("parent", signal.SIGINT), ("parent", signal.SIGTERM), ("parent", signal.SIGKILL),
                    ("child", signal.SIGTERM), ("child", signal.SIGKILL)):
    rc, err, dst = stalled_copy(f"{sig.name} to {target}", target, sig)
    if target == "parent":
        check(f"{sig.name} to {target}: ends by the signal", rc == -sig, f"rc={rc} {err}")
    else:
        check(f"{sig.name} to {target}: failure", rc not in (0, None) and "Sync pipe" in err, f"rc={rc} {err}")
        # The file cut off is named, and a second run replaces it.
        check(f"{sig.name} to {target}: partial file named", "'big'" in err, err)
        r = run(["-copy", "-no-fsync", f"C={slow}", ".", dst], argv0="trov")
        check(f"{sig.name} to {target}: a new copy replaces the partial file", r.rc == 0 and
              open(f"{dst}/big", "rb").read() == open(f"{slow}/big", "rb").read(), repr(r))
# An interrupted create side finishes the member in hand and stops: what it
# copied is whole, but the run must not pass for a complete copy.
rc, err, dst = stalled_copy("SIGINT to child", "child", signal.SIGINT)
check("SIGINT to child: cut short, not a success", rc == 254 and
      "Interrupted: not every file was copied.\n" in err, f"rc={rc} {err}")
check("SIGINT to child: the file in hand is whole", os.path.getsize(f"{dst}/big") == 8 << 20)

# The pass modes of the cpio and pax interfaces on the same tree: cpio has
# no way to carry attributes, and fills holes.
links = fresh("links")
for name in ("tcpio", "tpax"):
    os.symlink(TROV, os.path.join(links, name))
names = subprocess.run(["find", ".", "-mindepth", "1"], cwd=src, capture_output=True).stdout
for label, argv, stdin, ignore in (("tcpio -pdm", ["tcpio", "-pdm"], names, ("blocks", "xattrs", "flags")),
                                   ("tpax -rw -pe", ["tpax", "-rw", "-pe", "."], None, ("blocks", "flags"))):
    dst = fresh(label.replace(" ", ""))
    p = subprocess.run([os.path.join(links, argv[0]), *argv[1:], dst], cwd=src, input=stdin, capture_output=True,
                       timeout=60)
    check(f"{label}: status", p.returncode == 0, repr(p))
    problems = differences(want, snapshot(dst), set(ignore) | ({"xattrs"} if not acls_made else set()))
    check(f"{label}: same as the source", not problems, "\n    ".join(problems[:12]))

finish()
