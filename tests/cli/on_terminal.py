"""Runs a command on a new pseudo-terminal and types each answer once one more prompt
ending in "password: " has appeared. Prints what the terminal showed and exits with the
command's status.

usage: on_terminal.py ANSWER... -- COMMAND ARGUMENT...
"""
import os
import pty
import sys

PROMPT = b"password: "


def main():
    split = sys.argv.index("--")
    answers, command = sys.argv[1:split], sys.argv[split + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    shown = b""

    def read():
        nonlocal shown
        try:
            data = os.read(fd, 4096)
        except OSError:  # the command has ended
            data = b""
        shown += data
        return bool(data)

    for count, answer in enumerate(answers, 1):
        while shown.count(PROMPT) < count:
            if not read():
                break
        os.write(fd, answer.encode() + b"\n")
    while read():
        pass
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(shown.decode(errors="replace"))
    sys.exit(os.waitstatus_to_exitcode(status))


main()
