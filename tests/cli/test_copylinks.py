"""-copysymlinks, -copyhardlinks, -copylinks, -copydlinks: links become
copies of what they point at inside the extraction directory; sources
outside it are refused and counted; copies that fail to read or write are
failures, not truncated successes."""
import os
import resource
import signal
import stat
import subprocess
from trovtest import TROV, run, expect, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()


def trov(*args, cwd=None, timeout=60):
    return run(list(args), argv0="trov", cwd=cwd, timeout=timeout)


def content(path):
    return open(path, "rb").read() if os.path.isfile(path) and not os.path.islink(path) else None


def fresh(name):
    d = os.path.join(tmp, name)
    os.makedirs(d)
    return d


# The secret lies beside the extraction directories, where the links aim.
sentinel = os.path.join(tmp, "secret")
with open(sentinel, "wb") as f:
    f.write(b"secret")

src = fresh("src")
os.makedirs(os.path.join(src, "d/sub"))
for path, body in [("f", b"file f\n"), ("d/sub/x", b"x in sub\n")]:
    with open(os.path.join(src, path), "wb") as f:
        f.write(body)
os.link(os.path.join(src, "f"), os.path.join(src, "hl"))
for name, target in [("sl", "f"), ("chain", "sl"), ("d/up", "../f"), ("dl", "d"),
                     ("abs", sentinel), ("rel", "../../secret"), ("dangling", "nothing")]:
    os.symlink(target, os.path.join(src, name))
tree = os.path.join(tmp, "tree.tar")
check("archive made", trov("-c", f"f={tree}", f"C={src}", ".").rc == 0)

# -copysymlinks: the links inside are regular files with their targets'
# data; the two that point outside are refused, counted and not copied.
out = fresh("sym")
r = trov("-x", f"f={tree}", "-copysymlinks", cwd=out)
expect("symlinks: refused ones counted", r, rc=254, err_has=[
    f"trov: Cannot copy 'abs' from '{sentinel}' outside the extraction directory, skipping ...\n",
    "trov: Cannot copy 'rel' from '../../secret' outside the extraction directory, skipping ...\n",
    "Skipped for security reason: path name 2,",
    "Cannot create link copy 'dangling' from 'nothing'.\n"])
for name, want in [("sl", b"file f\n"), ("chain", b"file f\n"), ("d/up", b"file f\n")]:
    p = os.path.join(out, name)
    check(f"symlinks: {name} is a copy", content(p) == want and not os.path.islink(p), repr(r))
check("symlinks: no link left", not any(os.path.islink(os.path.join(dp, n)) for dp, ds, fs in os.walk(out)
                                        for n in ds + fs))
check("symlinks: outside targets not copied", not os.path.exists(os.path.join(out, "abs")) and
      not os.path.exists(os.path.join(out, "rel")))
check("symlinks: sentinel untouched", content(sentinel) == b"secret")
check("symlinks: hard link still a link",
      os.stat(os.path.join(out, "hl")).st_ino == os.stat(os.path.join(out, "f")).st_ino)
check("symlinks: a directory link is no file copy", not os.path.isfile(os.path.join(out, "dl")))

# -copydlinks: a link to a directory becomes a directory of copies; a link
# inside it keeps pointing where it did, one level deeper.
out = fresh("dlinks")
r = trov("-x", f"f={tree}", "-copydlinks", cwd=out)
check("dlinks: directory copied", os.path.isdir(os.path.join(out, "dl")) and not os.path.islink(os.path.join(out, "dl"))
      and content(os.path.join(out, "dl/sub/x")) == b"x in sub\n", repr(r))
check("dlinks: nested link copied from its own target", content(os.path.join(out, "dl/up")) == b"file f\n")
check("dlinks: sentinel untouched", content(sentinel) == b"secret")

# Hard links: one that comes before its source is made in a later pass; one
# whose source never comes is reported once.
order = os.path.join(tmp, "order.tar")
with open(order, "wb") as f:
    f.write(archive(header(b"early", typeflag=b"1", linkname=b"late", mode=0o600), header(b"ghost", typeflag=b"1",
                    linkname=b"nowhere"), header(b"late", size=5, mode=0o640), data(b"late\n")))
out = fresh("hard")
r = trov("-x", f"f={order}", "-copyhardlinks", cwd=out)
check("hard: early link copied at the end", content(os.path.join(out, "early")) == b"late\n" and
      os.stat(os.path.join(out, "early")).st_ino != os.stat(os.path.join(out, "late")).st_ino, repr(r))
check("hard: copy takes the link member's mode",
      stat.S_IMODE(os.stat(os.path.join(out, "early")).st_mode) == 0o600, oct(os.stat(os.path.join(out, "early")).st_mode))
check("hard: missing source reported once", r.rc == 254 and
      r.err.count("Cannot create link copy 'ghost' from 'nowhere'.\n") == 1, repr(r))
out = fresh("lowmem")
r = trov("-x", f"f={order}", "-copyhardlinks", "-lowmem", cwd=out)
check("lowmem: copies at once, so an early link fails",
      not os.path.exists(os.path.join(out, "early")) and "Cannot create link copy 'early' from 'late'" in r.err, repr(r))

out = fresh("both")
r = trov("-x", f"f={tree}", "-copylinks", cwd=out)
check("copylinks: both kinds copied", content(os.path.join(out, "sl")) == b"file f\n" and
      os.stat(os.path.join(out, "hl")).st_ino != os.stat(os.path.join(out, "f")).st_ino and
      content(os.path.join(out, "hl")) == b"file f\n", repr(r))

# A directory link into its own tree would copy for ever.
loop = os.path.join(tmp, "loop.tar")
with open(loop, "wb") as f:
    f.write(archive(header(b"top/", typeflag=b"5", mode=0o755), header(b"top/a", size=2), data(b"a\n"),
                    header(b"top/self", typeflag=b"2", linkname=b"..")))
out = fresh("loop")
r = trov("-x", f"f={loop}", "-copydlinks", cwd=out, timeout=30)
check("loop: ends and reports", r.rc == 254 and "Cannot create link copy" in r.err, repr(r))

# A source that cannot be read (trusted with -..) is a read error.
proc = os.path.join(tmp, "proc.tar")
with open(proc, "wb") as f:
    f.write(archive(header(b"mem", typeflag=b"2", linkname=b"/proc/self/mem")))
out = fresh("readerr")
r = trov("-x", "-..", f"f={proc}", "-copysymlinks", cwd=out)
expect("read error: reported and counted", r, rc=254, err_has=["Error reading '/proc/self/mem'.\n", "read/write 1"])

# A file size limit stops the copy half way: a write error, not a shorter
# file taken for a copy.
outside_big = os.path.join(tmp, "outside_big")
with open(outside_big, "wb") as f:
    f.write(b"O" * 300_000)
limited = os.path.join(tmp, "limited.tar")
with open(limited, "wb") as f:
    f.write(archive(header(b"copy", typeflag=b"2", linkname=outside_big.encode())))
out = fresh("fsize")


def limit_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


p = subprocess.run(["trov", "-x", "-..", f"f={limited}", "-copysymlinks", "-no-fifo"], executable=TROV, cwd=out,
                   capture_output=True, text=True, preexec_fn=limit_size, timeout=60)
check("size limit: write error reported and counted", p.returncode == 254 and "Error writing 'copy'.\n" in p.stderr
      and "File too large" in p.stderr and "read/write 1" in p.stderr, repr(p))

# A full disk: the copy that does not fit is a write error.
big = fresh("big")
with open(os.path.join(big, "f"), "wb") as f:
    f.write(b"B" * 600_000)
os.link(os.path.join(big, "f"), os.path.join(big, "g"))
bigtar = os.path.join(tmp, "big.tar")
check("big archive made", trov("-c", f"f={bigtar}", f"C={big}", "f", "g").rc == 0)
mnt = fresh("mnt")
if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt], capture_output=True).returncode != 0:
    print("SKIP full disk: cannot mount a small tmpfs here")
else:
    try:
        r = trov("-x", f"f={bigtar}", "-copyhardlinks", cwd=mnt)
        expect("full disk: write error", r, rc=254, err_has=["Error writing 'g'.\n", "No space left on device",
                                                             "read/write 1"])
    finally:
        subprocess.run(["umount", mnt])
finish()
