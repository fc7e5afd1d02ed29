"""trov -c: what is archived, under which name, with which data, and every
refusal with its message. The archives are read back with Python's tarfile
(an independent reader) and checked field by field."""
import io
import os
import socket
import stat
import subprocess
import tarfile
import time
from trovtest import TROV, run, expect, check, finish, tempdir

tmp = tempdir()
root = os.geteuid() == 0


def path(*p):
    return os.path.join(tmp, *p)


def write(rel, data=b"", mode=0o644):
    p = path(rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, mode)
    return p


def members(archive):
    with tarfile.open(archive, format=tarfile.USTAR_FORMAT) as t:
        return {m.name: m for m in t.getmembers()}


def names(archive):
    with tarfile.open(archive) as t:
        return sorted(m.name for m in t.getmembers())


def content(archive, name):
    with tarfile.open(archive) as t:
        return t.extractfile(name).read()


def create(args, cwd=tmp, **kw):
    return run(["-c", "-no-fifo"] + args, argv0="trov", cwd=cwd, **kw)


# A small tree with every type of object.
write("t/a", b"hello\n")
write("t/sub/b", bytes(range(256)) * 40)
write("t/sub/empty", b"")
os.makedirs(path("t/emptydir"))
os.symlink("a", path("t/lnk"))
os.link(path("t/a"), path("t/hard"))
os.mkfifo(path("t/fifo"))
T_NAMES = ["t", "t/a", "t/emptydir", "t/fifo", "t/hard", "t/lnk", "t/sub", "t/sub/b", "t/sub/empty"]

# --- The whole tree, verbose lines and the archive's content --------------------
r = create(["-v", "H=ustar", "f=t.tar", "t"])
expect("tree: status", r, rc=0)
check("tree: every object once", names(path("t.tar")) == T_NAMES, names(path("t.tar")))
m = members(path("t.tar"))
check("tree: data", content(path("t.tar"), "t/sub/b") == bytes(range(256)) * 40)
check("tree: symlink target", m["t/lnk"].issym() and m["t/lnk"].linkname == "a")
# readdir order decides which of the two names carries the data.
first, second = ("t/a", "t/hard") if m["t/a"].isreg() else ("t/hard", "t/a")
check("tree: second name is a link member", m[second].islnk() and m[second].linkname == first and m[second].size == 0)
check("tree: fifo", m["t/fifo"].isfifo())
check("tree: directories end in a slash in the header",
      open(path("t.tar"), "rb").read(100).rstrip(b"\0") == b"t/")
st = os.stat(path("t/sub/b"))
check("tree: mode, owner, mtime", m["t/sub/b"].mode == 0o644 and m["t/sub/b"].uid == st.st_uid
      and m["t/sub/b"].mtime == int(st.st_mtime))
for line in ("a t/ directory\n", "a t/sub/b 10240 bytes, 20 tape blocks\n", "a t/lnk symbolic link to a\n",
             "a t/fifo special\n", f"a {second} link to {first}\n", "a t/sub/empty 0 bytes, 0 tape blocks\n"):
    check(f"tree: verbose line {line.strip()!r}", line in r.out, r.out)
check("tree: archive is whole records", os.path.getsize(path("t.tar")) % 10240 == 0)

# -lowmem streams the directories: the same members.
expect("lowmem: status", create(["-lowmem", "H=ustar", "f=l.tar", "t"]), rc=0)
check("lowmem: same members", names(path("l.tar")) == T_NAMES, names(path("l.tar")))

# -lowmem with few descriptors: deep directories are closed for the
# recursion and found again at the same place.
import resource  # noqa: E402
deep = "deep"
for level in range(25):
    for f in ("f1", "f2", "f3"):
        write(f"{deep}/{f}", level.to_bytes(2, "big"))
    deep += f"/d{level}"
    write(f"{deep}/z", b"z")
expect("deep tree", create(["H=pax", "f=deep.tar", "deep"]), rc=0)


def few_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))


p = subprocess.run([TROV, "-c", "-no-fifo", "-lowmem", "H=pax", "f=deep-low.tar", "deep"], cwd=tmp,
                   preexec_fn=few_descriptors, capture_output=True)
check("lowmem with 24 descriptors: status", p.returncode == 0, p.stderr.decode())
check("lowmem with 24 descriptors: the same members in the same order",
      names(path("deep-low.tar")) == names(path("deep.tar")) and
      [m.name for m in tarfile.open(path("deep-low.tar"))] == [m.name for m in tarfile.open(path("deep.tar"))])

# -nullout writes nothing but counts what would have been written.
r = create(["-nullout", "H=ustar", "t"])
expect("nullout: statistics of the same size", r, rc=0,
       err_has=f"total of {os.path.getsize(path('t.tar'))} bytes")

# -D: the directory alone; list= implies it, -dodesc undoes that.
expect("-D: status", create(["-D", "H=ustar", "f=d.tar", "t"]), rc=0)
check("-D: only the directory", names(path("d.tar")) == ["t"], names(path("d.tar")))
with open(path("list"), "w") as f:
    f.write("t/sub\n\nt/lnk\n")
expect("list=: status", create(["list=list", "H=ustar", "f=list.tar"]), rc=0)
check("list=: names as listed, no descent, empty lines skipped", names(path("list.tar")) == ["t/lnk", "t/sub"],
      names(path("list.tar")))
expect("list= -dodesc", create(["list=list", "-dodesc", "H=ustar", "f=list.tar"]), rc=0)
check("list= -dodesc: descends", names(path("list.tar")) == ["t/lnk", "t/sub", "t/sub/b", "t/sub/empty"],
      names(path("list.tar")))
r = run(["-c", "-no-fifo", "list=-", "-read0", "H=ustar", "f=" + path("list0.tar")], stdin=b"t/sub/b\0t/lnk\0", cwd=tmp)
expect("list=- -read0: status", r, rc=0)
check("list=- -read0: NUL-separated names", names(path("list0.tar")) == ["t/lnk", "t/sub/b"], names(path("list0.tar")))
with open(path("longlist"), "w") as f:
    f.write("x" * 4096 + "\n" + "x" * 4095 + "\n")
r = create(["list=longlist", "H=pax", "f=ll.tar"])
expect("list=: a name of 4096 bytes is refused", r, rc=254,
       err_has=["x" * 4096 + ": Name too long (4096 >= 4096).\n", "x" * 4095 + "'.\n"])

# pkglist=: name, mode, user, group override what the file says.
with open(path("pkg"), "w") as f:
    f.write("t/a 0600 nobody nogroup\nt/sub/b ? ? ?\nt/lnk\nt/fifo 06x0 a b\nt/hard 0644 nouser\n")
r = create(["pkglist=pkg", "H=ustar", "f=pkg.tar"])
m = members(path("pkg.tar"))
check("pkglist: overrides", m["t/a"].mode == 0o600 and m["t/a"].uname == "nobody", (m["t/a"].mode, m["t/a"].uname))
check("pkglist: '?' keeps", m["t/sub/b"].mode == 0o644 and m["t/sub/b"].uid == os.stat(path("t/sub/b")).st_uid)
check("pkglist: plain name", "t/lnk" in m)
expect("pkglist: bad lines are reported and skipped", r, err_has=["t/fifo: illegal mode\n", "t/hard: illegal uid\n"])
check("pkglist: bad lines not archived", "t/fifo" not in m and "t/hard" not in m, sorted(m))

# --- Names as given ----------------------------------------------------------
write("dots/.profile", b"p")
write("dots/x", b"x")
r = create(["H=ustar", "f=" + path("dots.tar"), "./", ".//x", ".profile"], cwd=path("dots"))
expect("dot names: status", r, rc=0)
check("dot names: './' is '.', './/x' is 'x', '.profile' stays",
      names(path("dots.tar")) == [".", ".profile", ".profile", "x", "x"], names(path("dots.tar")))
data = open(path("dots.tar"), "rb").read()
check("dot names: directory stored as './'", data[:3] == b"./\0", data[:8])

# A child whose name would pass the path limit is refused by name.
top = os.open(tmp, os.O_RDONLY)
fd = top
os.mkdir("long", dir_fd=fd)
fd = os.open("long", os.O_RDONLY, dir_fd=fd)
for i in range(16):
    os.mkdir("L" * 250, dir_fd=fd)
    nfd = os.open("L" * 250, os.O_RDONLY, dir_fd=fd)
    if fd != top:
        os.close(fd)
    fd = nfd
os.mkdir("x" * 100, dir_fd=fd)
os.close(fd)
os.close(top)
r = create(["H=pax", "f=long.tar", "long"])
longdir = "long/" + "/".join(["L" * 250] * 16) + "/"
expect("child name beyond the limit", r, rc=254,
       err_has=f"trov: {longdir}{'x' * 100}: Name too long ({len(longdir) + 100} > 4096).\n")
check("child name beyond the limit: the rest archived", len(names(path("long.tar"))) == 17)

# An error-control abort stops the walk and the arguments, and the archive
# is still finished properly.
r = create(["errctl=ABORT|NAMETOOLONG *", "H=pax", "f=abort.tar", "long", "t/sub/b"])
expect("abort while creating", r, err_has=["Name too long", "trov: Error is considered fatal, aborting.\n"])
got = names(path("abort.tar"))
check("abort while creating: a complete archive without the later argument", "t/sub/b" not in got and
      len(got) == 17, got)

# --- What is not archived ----------------------------------------------------
r = create(["H=ustar", "f=t/inside.tar", "t"])
expect("archive itself: message, not counted", r, rc=0,
       err_has="trov: 't/inside.tar' is the archive. Not dumped.\n")
check("archive itself: not in it", "t/inside.tar" not in names(path("t/inside.tar")))
os.unlink(path("t/inside.tar"))

r = create(["H=ustar", "f=nope.tar", "t/a", "nosuch"])
expect("missing argument", r, rc=254, err_has="trov: No such file or directory. Cannot stat 'nosuch'.\n")
check("missing argument: the rest archived", names(path("nope.tar")) == ["t/a"])

r = create(["H=tar", "f=v7.tar", "t/fifo", "t/a"])
expect("v7 cannot store a FIFO", r, rc=254, err_has="trov: 't/fifo' unsupported file type 'fifo'. Not dumped.\n")
r = create(["-S", "H=ustar", "f=s.tar", "t/fifo", "t/a"])
expect("-S refuses special files", r, rc=254, err_has="trov: 't/fifo' is not a file. Not dumped.\n")
check("-S: regular files stay", names(path("s.tar")) == ["t/a"])
sock = socket.socket(socket.AF_UNIX)
sock.bind(path("sock"))
r = create(["H=ustar", "f=sock.tar", "sock"])
expect("ustar cannot store a socket", r, rc=254, err_has="trov: 'sock' unsupported file type 'socket'. Not dumped.\n")
sock.close()

os.symlink("y" * 101, path("longlink"))
r = create(["H=ustar", "f=ll.tar", "longlink"])
expect("symlink target beyond ustar", r, rc=254, err_has="trov: longlink: Symbolic link too long.\n")

write("sizes/small", b"s" * 3584)
write("sizes/big", b"b" * 4097)
r = create(["b=10", "tsize=10", "H=ustar", "f=tape.tar", "sizes/small", "sizes/big"])
expect("tape size: a file that needs more than the tape", r, rc=254,
       err_has="trov: 'sizes/big' does not fit on tape. Not dumped.\n")
check("tape size: the one that fits", names(path("tape.tar")) == ["sizes/small"], names(path("tape.tar")))

# Sizes beyond what the format's size field holds (sparse: nothing is read).
with open(path("sizes/huge"), "wb") as f:
    f.truncate(8 * 1024**3)
with open(path("sizes/two-gib"), "wb") as f:
    f.truncate(2**31)
r = create(["H=ustar", "f=big.tar", "sizes/huge"])
expect("ustar: 8 GiB is too big", r, rc=254,
       err_has="trov: 'sizes/huge' file too big for current mode. Not dumped.\n")
r = create(["H=tar", "f=big.tar", "sizes/two-gib"])
expect("v7: 2 GiB is too big", r, rc=254,
       err_has="trov: 'sizes/two-gib' file too big for current mode. Not dumped.\n")
os.unlink(path("sizes/huge"))
os.unlink(path("sizes/two-gib"))

r = create(["maxsize=3", "H=ustar", "f=max.tar", "sizes"])
expect("maxsize=: silent", r, rc=0, err="trov: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n")
check("maxsize=: only the small file (3 KiB limit)", names(path("max.tar")) == ["sizes"], names(path("max.tar")))
r = create(["maxsize=4", "H=ustar", "f=max.tar", "sizes"])
check("maxsize=4: 3584 bytes are not above 4 KiB", names(path("max.tar")) == ["sizes", "sizes/small"])

# newer=: only objects modified after the reference (whole seconds).
write("new/old", b"o")
write("new/ref", b"r")
write("new/young", b"y")
os.utime(path("new/old"), (1000000000, 1000000000))
os.utime(path("new/ref"), (1500000000, 1500000000))
os.utime(path("new/young"), (1600000000, 1600000000))
os.utime(path("new"), (1500000000, 1500000000))
expect("newer=", create(["newer=new/ref", "H=ustar", "f=new.tar", "new"]), rc=0)
check("newer=: the younger only, directory content still walked", names(path("new.tar")) == ["new/young"],
      names(path("new.tar")))
# -ctime compares change times: only what was changed after the reference.
write("ct/before", b"b")
write("ct/changed", b"c")
write("ct/ref", b"r")
time.sleep(1.1)
os.chmod(path("ct/changed"), 0o600)
expect("newer= -ctime", create(["newer=ct/ref", "-ctime", "H=ustar", "f=new.tar", "ct"]), rc=0)
check("newer= -ctime: the changed file only", names(path("new.tar")) == ["ct/changed"], names(path("new.tar")))
expect("newer= by mtime", create(["newer=ct/ref", "H=ustar", "f=new.tar", "ct"]), rc=0)
check("newer= by mtime: nothing", names(path("new.tar")) == [], names(path("new.tar")))

# -F levels: SCCS/RCS, OBJ, *.o, core/errs/a.out, and .mirror/.exclude directories.
for rel in ("F/RCS/x,v", "F/SCCS/s.x", "F/OBJ/o", "F/x.o", "F/.o", "F/core", "F/errs", "F/a.out",
            "F/ex/.exclude", "F/ex/keep", "F/mi/.mirror", "F/mi/.exclude", "F/mi/gone", "F/plain"):
    write(rel, b"f")
os.makedirs(path("F/corner.o"))
BASE = ["F", "F/.o", "F/plain"]
F_CASES = [
    ("-F", BASE + ["F/OBJ", "F/OBJ/o", "F/a.out", "F/core", "F/corner.o", "F/errs", "F/ex", "F/ex/.exclude",
                   "F/ex/keep", "F/mi", "F/mi/.exclude", "F/mi/.mirror", "F/mi/gone", "F/x.o"]),
    ("-FF", BASE + ["F/ex", "F/ex/.exclude", "F/ex/keep", "F/mi", "F/mi/.exclude", "F/mi/.mirror", "F/mi/gone"]),
    ("-FFF", BASE + ["F/RCS", "F/RCS/x,v", "F/SCCS", "F/SCCS/s.x", "F/ex", "F/ex/.exclude", "F/mi", "F/mi/.mirror"]),
    ("-FFFF", BASE + ["F/RCS", "F/RCS/x,v", "F/SCCS", "F/SCCS/s.x"]),
    ("-FFFFF", BASE),
]
for opt, want in F_CASES:
    r = create([opt, "H=ustar", "f=F.tar", "F"])
    got = names(path("F.tar"))
    check(f"{opt}: excluded objects", r.rc == 0 and got == sorted(want), (r, got))

# -dirmode writes a directory after its content; with -FFF the marker too.
r = create(["-dirmode", "-v", "H=ustar", "f=dm.tar", "t/sub"])
check("-dirmode: directory last", r.out.strip().splitlines()[-1] == "a t/sub/ directory", r.out)
r = create(["-FFF", "-dirmode", "-v", "H=ustar", "f=dm.tar", "F/ex"])
check("-FFF -dirmode: marker, then the directory", r.out == "a F/ex/.exclude 1 bytes, 1 tape blocks\na F/ex/ directory\n",
      r.out)

# -M stays on the first file system.
mounted = root and subprocess.run(["mount", "-t", "tmpfs", "none", path("t/emptydir")],
                                  capture_output=True).returncode == 0
if mounted:
    write("t/emptydir/onmount", b"m")
    expect("-M", create(["-M", "H=ustar", "f=m.tar", "t"]), rc=0)
    got = names(path("m.tar"))
    check("-M: the mount point, not its content", "t/emptydir" in got and "t/emptydir/onmount" not in got, got)
    expect("without -M", create(["H=ustar", "f=m.tar", "t"]), rc=0)
    check("without -M: content of the mount", "t/emptydir/onmount" in names(path("m.tar")))
    subprocess.run(["umount", path("t/emptydir")])

# A bind mount back to an ancestor is entered once.
os.makedirs(path("loop/inner"))
write("loop/file", b"l")
if root and subprocess.run(["mount", "--bind", path("loop"), path("loop/inner")], capture_output=True).returncode == 0:
    r = create(["H=ustar", "f=loop.tar", "loop"])
    got = names(path("loop.tar"))
    subprocess.run(["umount", path("loop/inner")])
    check("loop: dumped once, not descended again", r.rc == 0 and got == ["loop", "loop/file", "loop/inner"], (r, got))

# -nodump sees the no-dump inode flag (skip when the file system has none).
write("nd/keep", b"k")
write("nd/skip", b"s")
os.makedirs(path("nd/skipdir"))
write("nd/skipdir/inner", b"i")
flagged = all(subprocess.run(["chattr", "+d", path(p)], capture_output=True).returncode == 0
              for p in ("nd/skip", "nd/skipdir"))
if flagged:
    for opts in ([], ["-xfflags"]):
        expect(f"-nodump {opts}", create(["-nodump"] + opts + ["H=ustar", "f=nd.tar", "nd"]), rc=0)
        check(f"-nodump {opts}: flagged file and directory left out", names(path("nd.tar")) == ["nd", "nd/keep"],
              names(path("nd.tar")))
    expect("without -nodump", create(["H=ustar", "f=nd.tar", "nd"]), rc=0)
    check("without -nodump: everything", len(names(path("nd.tar"))) == 5)
    subprocess.run(["chattr", "-d", path("nd/skip"), path("nd/skipdir")])

# --- Hard links ----------------------------------------------------------------
write("hl/one", b"linked\n")
os.link(path("hl/one"), path("hl/two"))
os.link(path("hl/one"), path("hl/three"))
r = create(["H=ustar", "f=hl.tar", "hl/one", "hl/two"])
expect("links: two of three names", r, rc=254,
       err_has=["trov: Missing links to 'hl/one'.\n", "Missing links 1, "])
m = members(path("hl.tar"))
check("links: data once, then a link", m["hl/one"].size == 7 and m["hl/two"].islnk()
      and m["hl/two"].linkname == "hl/one")
expect("links: -l keeps quiet", create(["-l", "H=ustar", "f=hl.tar", "hl/one", "hl/two"]), rc=0,
       err="trov: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n")
expect("links: all three", create(["H=ustar", "f=hl.tar", "hl/one", "hl/two", "hl/three"]), rc=0)
m = members(path("hl.tar"))
check("links: all three, one with data", sum(1 for x in m.values() if x.islnk()) == 2
      and sum(1 for x in m.values() if x.isreg()) == 1)
# A first name too long for the link-name field: the later name is dropped.
first = "hl/" + "d" * 60 + "/" + "f" * 60
write(first, b"long first name\n")
os.link(path(first), path("hl/second"))
r = create(["H=ustar", "f=hl.tar", first, "hl/second"])
expect("links: first name beyond the link field", r, rc=254, err_has=f"trov: {first}: Link name too long.\n")
check("links: the later name left out", names(path("hl.tar")) == [first], names(path("hl.tar")))
expect("links: pax carries it in a linkpath record", create(["H=pax", "f=hl.tar", first, "hl/second"]), rc=0)
m = members(path("hl.tar"))
check("links: pax link member", m["hl/second"].islnk() and m["hl/second"].linkname == first)

# A name given twice is stored once: not as a link to itself or to a name
# it is linked to already, and not as a name past the link count.
for given in (["hl/one", "hl/two", "hl/three", "hl/two"], ["hl/one", "hl/two", "hl/one", "hl/three"]):
    r = create(["H=ustar", "f=hl.tar"] + given)
    expect(f"links: {given}", r, rc=0, err="trov: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n")
    stored = names(path("hl.tar"))
    check(f"links: {given} each name once", sorted(stored) == ["hl/one", "hl/three", "hl/two"], stored)

# Following a symbolic link to a linked file reaches it under one name more
# than it has: every name is stored, and nothing is missing.
write("fl/one", b"three names\n")
os.link(path("fl/one"), path("fl/two"))
os.link(path("fl/one"), path("fl/three"))
os.symlink("one", path("fl/sym"))
names_in = b"fl/one\nfl/two\nfl/three\nfl/sym\n"
for argv0, args, stdin in [("trov", ["-c", "-h", "H=ustar", "f=fl.tar", "fl/one", "fl/two", "fl/three", "fl/sym"], b""),
                           ("trov", ["-c", "-pax-L", "H=ustar", "f=fl.tar", "fl"], b""),
                           ("tcpio", ["-o", "-L", "-O", "fl.tar"], names_in),
                           ("tpax", ["-w", "-L", "-f", "fl.tar", "fl"], b""),
                           ("gtar", ["-c", "-h", "-f", "fl.tar", "fl"], b"")]:
    r = run(args, argv0=argv0, cwd=tmp, stdin=stdin)
    label = f"links through a followed symlink, {argv0} {args[1]}"
    check(f"{label}: a success, no link count report", r.rc == 0 and "below zero" not in r.err and
          "Missing links" not in r.err, repr(r))
    listed = subprocess.run(["tar", "-tf", path("fl.tar")], capture_output=True, text=True).stdout.split()
    if argv0 == "tcpio":
        listed = subprocess.run(["cpio", "-it", "--quiet", "-I", path("fl.tar")], capture_output=True,
                                text=True).stdout.split()
    check(f"{label}: every name stored", {"fl/one", "fl/two", "fl/three", "fl/sym"} <= set(listed), listed)

# --- Access times ------------------------------------------------------------
write("at/f", b"a" * 5000)
os.utime(path("at/f"), (1000000000, 1100000000))
expect("-a", create(["-a", "H=ustar", "f=at.tar", "at/f"]), rc=0)
st = os.stat(path("at/f"))
check("-a: access time reset", st.st_atime == 1000000000 and st.st_mtime == 1100000000, (st.st_atime, st.st_mtime))
expect("without -a", create(["H=ustar", "f=at.tar", "at/f"]), rc=0)
check("without -a: reading moved the access time", os.stat(path("at/f")).st_atime > 1000000000)


# --- Files that change while being read ---------------------------------------
# The archive is a pipe nobody reads: trov blocks after a few records, the
# file changes, then the pipe is drained.
def changing(change, extra_args=()):
    p = path("big")
    with open(p, "wb") as f:
        f.write(b"x" * 2000000)
    proc = subprocess.Popen([TROV, "-c", "-no-fifo", "H=ustar", "f=-", *extra_args, "big"], cwd=tmp,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env={**os.environ, "LC_ALL": "C"})
    time.sleep(0.5)
    change(p)
    out, err = proc.communicate(timeout=60)
    return proc.returncode, out, err.decode()


def shrink(p):
    os.truncate(p, 100000)


def grow(p):
    with open(p, "ab") as f:
        f.write(b"y" * 100000)


rc, out, err = changing(shrink)
check("shrink: message and count", rc == 254 and "trov: 'big': file changed size (shrunk).\n" in err
      and "read/write 1." in err, err)
with tarfile.open(fileobj=io.BytesIO(out)) as t:
    m = t.getmember("big")
    body = t.extractfile(m).read()
check("shrink: header size kept, padded with zeros", m.size == 2000000 and body[:100000] == b"x" * 100000
      and body[100000:] == b"\0" * 1900000)
rc, out, err = changing(grow)
check("grow: message and count", rc == 254 and "trov: 'big': file changed size (increased).\n" in err
      and "Size changed 1." in err, err)
with tarfile.open(fileobj=io.BytesIO(out)) as t:
    body = t.extractfile("big").read()
check("grow: cut at the examined size", body == b"x" * 2000000)
rc, out, err = changing(shrink, ["-data-change-warn"])
check("-data-change-warn: quiet", rc == 0 and "changed size" not in err, err)

finish()
