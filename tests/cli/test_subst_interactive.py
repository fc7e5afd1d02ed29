"""-w: each file is confirmed, skipped or renamed through the controlling
terminal. The program runs on a pseudo-terminal with standard input from
/dev/null and standard output and error in files, so prompts seen on the
terminal and answers taken from it can only have gone through /dev/tty."""
import os
import subprocess
import ptyrun
from trovtest import TROV, run, check, expect, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()
GETPUT = b"get/put ? Y(es)/N(o)/C(hange name) :"


def converse(args, steps, cwd, timeout=20):
    """Runs trov on a terminal; steps are (prompt awaited, bytes typed).
    Returns (status, terminal transcript, stdout, stderr)."""
    return ptyrun.converse(["trov"] + args, steps, cwd, tmp, timeout=timeout)


def content(path):
    return open(path, "rb").read() if os.path.isfile(path) else None


members = os.path.join(tmp, "members.tar")
with open(members, "wb") as f:
    f.write(archive(*[part for n in ["a", "b", "c", "d", "e"]
                      for part in (header(n.encode(), size=2), data(n.encode() + b"\n"))]))

# Tar style: y takes, n skips, c asks for a name (again after an empty line),
# a typed name that climbs out is refused like an archive name, end of
# input while asking skips the file.
top = os.path.join(tmp, "top")
dest = os.path.join(top, "x")
os.makedirs(dest)
rc, tty, out, err = converse(["-x", "-w", f"f={members}"], [
    (GETPUT, b"y\n"),
    (GETPUT, b"n\n"),
    (GETPUT, b"c\n"), (b"Enter new name:", b"\n"), (b"Enter new name:", b"renamed\n"),
    (GETPUT, b"C\n"), (b"Enter new name:", b"../outside\n"),
    (GETPUT, b"c\n"), (b"Enter new name:", b"\x04"),
], dest)
check("tar style: status", rc == 254, f"{rc} {err!r}")
check("tar style: prompts on the terminal", tty.count(GETPUT) == 5 and tty.count(b"Enter new name:") == 4, repr(tty))
check("tar style: entries shown on the terminal", all(n in tty for n in [b"a\r\n", b"e\r\n"]), repr(tty))
check("tar style: nothing asked on stderr", b"get/put" not in err.encode() and "Enter" not in err, err)
check("tar style: skips reported", out.count("Skipping ...\n") == 2, repr(out))
check("tar style: y extracts", content(os.path.join(dest, "a")) == b"a\n")
check("tar style: n skips", not os.path.exists(os.path.join(dest, "b")))
check("tar style: c renames", content(os.path.join(dest, "renamed")) == b"c\n" and
      not os.path.exists(os.path.join(dest, "c")))
check("tar style: a typed '..' above the directory is refused", not os.path.exists(os.path.join(top, "outside"))
      and "'../outside'" in err and "path name 1" in err, err)
check("tar style: end of input skips", not os.path.exists(os.path.join(dest, "e")))

# A new name meets the existing-file rule: a newer file under it is kept.
newer = os.path.join(tmp, "newer")
os.mkdir(newer)
with open(os.path.join(newer, "kept"), "wb") as f:
    f.write(b"mine")
os.utime(os.path.join(newer, "kept"), (2_000_000_000, 2_000_000_000))
rc, tty, out, err = converse(["-x", "-w", f"f={members}", "pat=a"], [(GETPUT, b"c\n"), (b"Enter new name:", b"kept\n")],
                             newer)
check("existing newer file kept", content(os.path.join(newer, "kept")) == b"mine" and "Skipping ...\n" in out,
      f"{out!r} {err!r}")

# Pax style: "." keeps the name, an empty line skips, anything else renames.
paxdir = os.path.join(tmp, "pax")
os.mkdir(paxdir)
rc, tty, out, err = converse(["-x", "-w", "-pax-i", f"f={members}", "pat=[abc]"], [
    (b"a change?", b".\n"), (b"b change?", b"n" * 1100 + b"\n"), (b"b change?", b"\n"),
    (b"c change?", b"sub/cc\n")], paxdir)
check("pax style: status", rc == 0, f"{rc} {err!r}")
check("pax style: names", sorted(os.listdir(paxdir)) == ["a", "sub"] and
      content(os.path.join(paxdir, "sub/cc")) == b"c\n", str(os.listdir(paxdir)))
check("pax style: no tar prompt", GETPUT not in tty, repr(tty))
check("pax style: a name over 1024 bytes is refused and asked again",
      err.count("trov: Name too long.\n") == 1 and tty.count(b"b change?") == 2, f"{err!r} {tty[-300:]!r}")

# Creating: the user confirms and renames what goes into the archive; a new
# name too long for the header field takes the long-name way.
src = os.path.join(tmp, "src")
os.mkdir(src)
for n in ["p", "q", "r", "s"]:
    with open(os.path.join(src, n), "wb") as f:
        f.write(n.encode() * 3)
# Long names: split into the prefix field (xtrov), and one past any split
# that takes an extended header (xtrov) or a long-name record (gnutar).
for htype, long_name in [("xtrov", "long/" * 30 + "r"), ("xtrov", "L" * 150), ("gnutar", "L" * 150)]:
    label = f"create {htype} {long_name[:6]}"
    made = os.path.join(tmp, "made.tar")
    rc, tty, out, err = converse(["-c", "-w", f"H={htype}", f"f={made}", "p", "q", "r", "s"], [
        (GETPUT, b"y\n"), (GETPUT, b"c\n"), (b"Enter new name:", b"q2\n"),
        (GETPUT, b"c\n"), (b"Enter new name:", long_name.encode() + b"\n"), (GETPUT, b"n\n")], src)
    check(f"{label}: status", rc == 0, f"{rc} {err!r}")
    expect(f"{label}: archive holds the confirmed names", run(["-t", f"f={made}"], argv0="trov"), rc=0,
           out=f"p\nq2\n{long_name}\n")
    unpacked = os.path.join(tmp, "unpacked-" + label.replace(" ", "-").replace("/", "-"))
    os.mkdir(unpacked)
    run(["-x", f"f={made}"], argv0="trov", cwd=unpacked)
    check(f"{label}: renamed data intact", content(os.path.join(unpacked, "q2")) == b"qqq" and
          content(os.path.join(unpacked, long_name)) == b"rrr" and content(os.path.join(unpacked, "p")) == b"ppp")

# A name renamed by s= and then again, to one of the same length, at the
# question: the archive holds the typed name.
made = os.path.join(tmp, "made-s.tar")
rc, tty, out, err = converse(["-c", "-w", "s=/p/x/", f"f={made}", "p"], [(GETPUT, b"c\n"), (b"Enter new name:", b"y\n")],
                             src)
expect("create s= then renamed: archive holds the typed name", run(["-t", f"f={made}"], argv0="trov"), rc=0,
       out="y\n")

# Without a terminal (a new session has none) the answers are read from
# standard error, which here is no terminal: nothing is taken, nothing hangs.
none = os.path.join(tmp, "none")
os.mkdir(none)
p = subprocess.run(["trov", "-x", "-w", f"f={members}"], executable=TROV, cwd=none, capture_output=True,
                   stdin=subprocess.DEVNULL, start_new_session=True, timeout=20)
check("no terminal: everything skipped", os.listdir(none) == [] and p.stdout.count(b"Skipping ...") == 5, repr(p))
finish()
