#!/usr/bin/env python3
# What a terminal runs for the key figures: every key read paints the bottom row as a bar of a
# colour that only the echo draws: "a" magenta (256-colour 201, #ff00ff), any other key cyan
# (51, #00ffff), the same pixels in every terminal's default palette. xprobe waits for that
# colour, so nothing else the screen does counts as the echo. With "flood" the rows above it
# scroll plain text as fast as the terminal takes it, written in the same stream as the bar, as
# a program printing while the user types would.
import os
import select
import sys
import termios
import tty

flood = len(sys.argv) > 1 and sys.argv[1] == "flood"
fd = sys.stdin.fileno()
out = sys.stdout.fileno()
cols, rows = os.get_terminal_size(out)  # (columns, lines)
saved = termios.tcgetattr(fd)
tty.setraw(fd)
line = b"".join(b"%08d the quick brown fox jumps over the lazy dog 0123456789\r\n" % i for i in range(200))


def write(data):
    while data:
        data = data[os.write(out, data):]


try:
    # The flood scrolls in the rows above the bar; the cursor hidden so it draws nothing.
    write(b"\x1b[?25l\x1b[2J\x1b[1;%dr\x1b[H" % (rows - 1))
    while True:
        ready, _, _ = select.select([fd], [], [], 0 if flood else None)
        if ready:
            key = os.read(fd, 64)
            if b"\x03" in key or b"q" in key:
                break
            colour = 201 if b"a" in key else 51
            bar = b"\x1b[48;5;%dm" % colour + b" " * cols + b"\x1b[0m"
            write(b"\x1b7\x1b[%d;1H" % rows + bar + b"\x1b8")
        elif flood:
            write(line)
finally:
    write(b"\x1b[r\x1b[?25h\x1b[2J\x1b[H")
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
