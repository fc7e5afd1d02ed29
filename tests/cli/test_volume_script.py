"""The new-volume script: it gets the volume number and the archive name as
its arguments, unchanged, whatever the name holds, and nothing but the script
runs; a script that fails stops the run."""
import os
import subprocess
from trovtest import TROV, run, expect, check, finish, tempdir

tmp = tempdir()
data = os.urandom(400000)  # two volumes of tsize=300k

RECORDER = "#!/bin/sh\nprintf '%s\\0' \"$@\" >> log\n"

# Each name would run `touch PWNED` if it were pasted into a shell command.
names = [
    "v2';touch PWNED;'",
    "v2;touch PWNED",
    "v2$(touch PWNED)",
    "v2`touch PWNED`",
    'v2"$(touch PWNED)"',
    "v2\ntouch PWNED",
    "-v2",
    "-c touch PWNED",
]

for i, name in enumerate(names):
    case = os.path.join(tmp, f"case{i}")
    os.makedirs(os.path.join(case, "src"))
    with open(os.path.join(case, "src", "data"), "wb") as f:
        f.write(data)
    with open(os.path.join(case, "rec.sh"), "w") as f:
        f.write(RECORDER)
    os.chmod(os.path.join(case, "rec.sh"), 0o755)
    label = f"name {name!r}"
    r = run(["-c", "-multivol", "tsize=300k", "f=v1", f"f={name}", "new-volume-script=./rec.sh", "src"],
            argv0="trov", cwd=case)
    check(f"{label}: exit 0", r.rc == 0, repr(r))
    check(f"{label}: only the volumes appear", sorted(os.listdir(case)) == sorted(["src", "rec.sh", "log", "v1", name]),
          repr(os.listdir(case)))
    log = open(os.path.join(case, "log"), "rb").read() if os.path.exists(os.path.join(case, "log")) else b""
    check(f"{label}: the script gets number and name", log == b"2\0" + name.encode() + b"\0", repr(log))
    if os.path.exists(os.path.join(case, name)):
        listing = run(["-t", "-multivol", "f=v1", f"f={name}", "new-volume-script=true"], argv0="trov", cwd=case)
        expect(f"{label}: both volumes read back", listing, rc=0, out="<none> --Volume Header--\nsrc/\nsrc/data\n")

# The script is a command line of its own: its words come before the two.
case = os.path.join(tmp, "words")
os.makedirs(os.path.join(case, "src"))
with open(os.path.join(case, "src", "data"), "wb") as f:
    f.write(data)
with open(os.path.join(case, "rec.sh"), "w") as f:
    f.write(RECORDER)
os.chmod(os.path.join(case, "rec.sh"), 0o755)
r = run(["-c", "-multivol", "tsize=300k", "f=v1", "f=v2", "new-volume-script=./rec.sh 'a b'", "src"],
        argv0="trov", cwd=case)
check("script words: exit 0", r.rc == 0, repr(r))
check("script words: passed first", open(os.path.join(case, "log"), "rb").read() == b"a b\x002\0v2\0")

# A script that fails or dies stops the run before the next volume is written.
for script in ("false", "kill -TERM $$"):
    case = os.path.join(tmp, f"fail-{script.split()[0]}")
    os.makedirs(os.path.join(case, "src"))
    with open(os.path.join(case, "src", "data"), "wb") as f:
        f.write(data)
    r = run(["-c", "-multivol", "tsize=300k", "f=v1", "f=v2", f"new-volume-script={script}", "src"],
            argv0="trov", cwd=case)
    expect(f"script {script!r}", r, rc=1, err_has=f"trov: New volume script '{script}' failed.\n")
    check(f"script {script!r}: the next volume is not opened", not os.path.exists(os.path.join(case, "v2")),
          repr(os.listdir(case)))

# The interrupt from the terminal (to the whole process group) while the
# script runs is the script's: trov neither reports nor stops for it, and the
# interrupted script counts as failed.
case = os.path.join(tmp, "interrupt")
os.makedirs(os.path.join(case, "src"))
with open(os.path.join(case, "src", "data"), "wb") as f:
    f.write(data)
with open(os.path.join(case, "intr.sh"), "w") as f:
    f.write("#!/bin/sh\ntrap '' INT\nkill -INT 0\n")
os.chmod(os.path.join(case, "intr.sh"), 0o755)
p = subprocess.run([TROV, "-c", "-no-fifo", "-multivol", "tsize=300k", "f=v1", "f=v2", "new-volume-script=./intr.sh",
                    "src"], cwd=case, capture_output=True, start_new_session=True, timeout=60)
err = p.stderr.decode().replace(TROV + ": ", "trov: ")
check("interrupt during the script", p.returncode == 1 and err ==
      "trov: 30 blocks + 0 bytes (total of 307200 bytes = 300.00k).\n"
      "trov: New volume script './intr.sh' failed.\n"
      "trov: 0 blocks + 0 bytes (total of 0 bytes = 0.00k).\n"
      "trov: Total 30 blocks + 0 bytes (total of 307200 bytes = 300.00k).\n", f"rc={p.returncode} {err!r}")

finish()
