"""Usage: fresh_clock.py PROGRAM [ARGUMENT...]

Runs PROGRAM in a time namespace of its own whose monotonic and boot clocks read as those of a machine started a minute
ago, whenever this one started: a program that takes the clocks' zero for "long ago" fails there as it would on a fresh
machine."""
import os
import sys
import time

UPTIME = 60  # seconds


def offset(clock):
    return str(UPTIME - int(time.clock_gettime(clock)))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command = ["unshare", "--time", "--monotonic", offset(time.CLOCK_MONOTONIC),
               "--boottime", offset(time.CLOCK_BOOTTIME)]
    if os.geteuid() != 0:
        # A time namespace needs the right to make one: a user namespace of its own gives it.
        command[1:1] = ["--user", "--map-current-user"]
    os.execvp(command[0], command + sys.argv[1:])


if __name__ == "__main__":
    main()
