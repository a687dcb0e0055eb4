"""How a Wine test checks and fails.

A step that the rest of a test builds on is a plain `assert` with a message:
the test stops there (winetest saves a picture of the screen). Independent
checks that should all be seen in one run go through Checks: every outcome
is printed as it comes, and done() gives the test's exit code."""


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, cond, what):
        """Prints one check's outcome and collects it when it failed; returns cond."""
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if not cond:
            self.failures.append(what)
        return cond

    def done(self, summary):
        """The exit code: 1 when any check failed (listed again at the end)."""
        for what in self.failures:
            print("FAIL", what)
        print("%d checks failed" % len(self.failures) if self.failures else summary, flush=True)
        return 1 if self.failures else 0
