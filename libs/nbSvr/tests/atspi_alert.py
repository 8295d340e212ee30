#!/usr/bin/python3
"""Reads the message box of a process as a screen reader finds it in the accessibility tree
(AT-SPI): the first window of role "alert" that the process shows.

atspi_alert.py <pid>

Prints the name of each label inside it, one per line, and exits 0; exits 1 when no such
window appears within 45 seconds.
"""
import sys
import time

import pyatspi

DEADLINE_S = 45


def alert_of(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.get_process_id() != pid:
            continue
        for top in app:
            if top is not None and top.getRoleName() == "alert":
                return top
    return None


def labels(window):
    out, stack = [], [window]
    while stack:
        node = stack.pop(0)
        for child in node:
            if child is None:
                continue
            if child.getRoleName() == "label" and child.name:
                out.append(child.name)
            stack.append(child)
    return out


def main():
    pid = int(sys.argv[1])
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        try:
            window = alert_of(pid)
            texts = labels(window) if window is not None else []
        except Exception:  # the tree changes while it is read: read it again
            window, texts = None, []
        if texts:
            for text in texts:
                print(text)
            return 0
        time.sleep(0.1)
    print("no message box of process %d in the accessibility tree" % pid)
    return 1


sys.exit(main())
