"""Stand-ins for the remote shell: scripts that take the arguments a remote
shell gets (host, "-l", user, server command), log them, and run the server
command here, through sh as a remote login would."""
import os


def write_fake_rsh(directory, log):
    """A remote shell that logs its arguments, one line per run."""
    path = os.path.join(directory, "fake-rsh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                f"printf '%s\\n' \"$*\" >> '{log}'\n"
                "shift\n"
                "[ \"$1\" = -l ] && shift 2\n"
                "exec sh -c \"$1\"\n")
    os.chmod(path, 0o755)
    return path
