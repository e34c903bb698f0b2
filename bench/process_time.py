#!/usr/bin/python3
"""Runs a command and prints what it cost: wall-clock microseconds, CPU
microseconds (user and system, its threads and children included) and the
bytes it read through system calls, on one line. Its output is discarded;
a command that fails makes this fail too.

Usage: process_time.py COMMAND [ARGUMENT...]
"""
import os
import subprocess
import sys
import time


def bytes_read():
    # A process's count takes in the children it has waited for.
    with open("/proc/self/io") as io:
        for line in io:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def main():
    before = bytes_read()
    started = time.monotonic()
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - started
    read = bytes_read() - before
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{sys.argv[1]} failed")
    cpu = usage.ru_utime + usage.ru_stime
    print(int(wall * 1e6), int(cpu * 1e6), read)


main()
