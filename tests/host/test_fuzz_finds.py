"""Files that fuzzing the host found faults with (tests/fixtures/host/), each
through the command: each must end with a clear result, within a bound on
the memory the command takes, however much its header claims.

Run by ctest like test_command.py, with VEXCLIP_FIXTURES naming the folder."""

import os
import subprocess
import unittest
from pathlib import Path

from test_command import COMMAND, CommandTest

FIXTURES = Path(os.environ["VEXCLIP_FIXTURES"])
# The command's own pages and a few rows; far below what any of the claims
# below would take.
MEMORY_BOUND_KIB = 64 * 1024

# Fixture, command, exit code, words of standard error, standard output (None:
# not looked at).
CASES = [
    ("png_20000x20000_rgb_header_only.png", "convert", 1, "1200000000 bytes", ""),
    ("png_1000000x1000_1bit_header_only.png", "convert", 1, "data is cut short", ""),
    ("text_empty.clp", "text", 0, "", ""),
    ("dib4_47x16777225_one_row.clp", "convert", 1, "FLT_ERR_READ", ""),
    ("dib1_33x16777218_one_row.clp", "convert", 1, "FLT_ERR_READ", ""),
    ("rle8_2x268435586_two_pixels.clp", "convert", 1, "268435586", ""),
    # The rewritten picture appended to the host's copy must not complete the
    # directory with a 2 GB text entry the host never checked.
    ("directory_cut_short_before_rewrite.clp", "convert", 0, "", None),
    ("rle8_12000000x1_end_only.clp", "thumbnail", 0, "", ""),
]


class FuzzFindTest(CommandTest):
    def test_each_find_ends_clearly_within_bounded_memory(self):
        for name, command, code, words, output in CASES:
            with self.subTest(name):
                source = FIXTURES / name
                args = [command, source]
                if command == "convert":
                    args.append(self.dir / (source.stem + (".clp" if source.suffix == ".png"
                                                           else ".png")))
                if command == "thumbnail":
                    args = [command, "-s", 128, source, self.dir / (source.stem + ".png")]
                result, peak = self.measured(args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(words, result.stderr)
                if output is not None:
                    self.assertEqual(result.stdout, output)
                if code != 0:
                    self.assertFalse(result.stderr.count("\n") > 1, result.stderr)
                self.assertLess(peak, MEMORY_BOUND_KIB, f"{name}: {peak} KiB")

    def measured(self, args):
        """The command's result and its peak resident memory in KiB."""
        process = subprocess.Popen([COMMAND, *map(str, args)], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Read both pipes to their ends, then reap the process with its usage.
        out = process.stdout.read()
        err = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        process.stdout.close()
        process.stderr.close()
        return subprocess.CompletedProcess(args, process.returncode, out, err), usage.ru_maxrss


if __name__ == "__main__":
    unittest.main()
