"""The joining animation as the animation control plays it from the stub:
frame 0 is the only key frame, every later frame is a delta drawn onto the
one before, so what reaches the screen is only right if the control decodes
each delta onto its previous frame. The test photographs the playing control
again and again and matches every photograph, pixel for pixel, against the
frames as gen_assets drew them (gen_assets --frames). It goes on until it
has seen late frames, where dozens of deltas lie on top of each other, in
two rounds of the loop: the second round starts again from the key frame."""
import os
import subprocess
import sys
import tempfile
import time

import checks
import ids
import probe
import texts
import winetest

WIDTH, HEIGHT, FRAMES = 272, 60, 34
LATE = 28  # the gleam over the finished row: 28 and more deltas deep


def drawn_frames():
    """The generator's frames: a list of 34 RGB byte strings, rows top down."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "frames.ppm")
        subprocess.run([os.path.join(os.environ["MENDREL_HOST_TOOLS_DIR"], "gen_assets"), "--frames", path],
                       check=True, timeout=60)
        data = open(path, "rb").read()
    head = b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT * FRAMES)
    assert data.startswith(head) and len(data) == len(head) + WIDTH * HEIGHT * FRAMES * 3, "bad frames.ppm"
    size = WIDTH * HEIGHT * 3
    return [data[len(head) + i * size:len(head) + (i + 1) * size] for i in range(FRAMES)]


def on_screen(frame, background, shown_background):
    """A drawn frame as the transparent control shows it: its background
    colour (the frame's first pixel) replaced by the dialog's."""
    out = bytearray(frame)
    for p in range(0, len(out), 3):
        if frame[p:p + 3] == background:
            out[p:p + 3] = shown_background
    return bytes(out)


def capture(x, y):
    r = subprocess.run(["import", "-display", winetest.display(), "-window", "root",
                        "-crop", "%dx%d+%d+%d" % (WIDTH, HEIGHT, x, y), "-depth", "8", "rgb:-"],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    return r.stdout


def save(rgb, name):
    out = os.path.join(winetest.artifacts_dir(), name)
    subprocess.run(["convert", "-size", "%dx%d" % (WIDTH, HEIGHT), "-depth", "8", "rgb:-", "png24:" + out],
                   input=rgb, check=True, capture_output=True, timeout=30)
    return out


def main():
    resprobe = sys.argv[1]
    frames = drawn_frames()
    background = frames[0][:3]
    check = checks.Checks()

    with probe.Held(resprobe, ids.LANGUAGE_ENGLISH + ids.DLG_JOINING, texts.LOCALES["en"]) as held:
        a = held.info.get("animation", {})
        if not (a.get("opened") and a.get("played") and a.get("size") == [WIDTH, HEIGHT]):
            print("FAIL animation not opened and playing at %dx%d: %r" % (WIDTH, HEIGHT, a))
            return 1
        x, y = a["origin"]
        time.sleep(0.5)
        first = capture(x, y)
        check(len(first) == WIDTH * HEIGHT * 3, "capture holds %d bytes" % len(first))
        # Every frame has the background in its first pixel, so the dialog's
        # colour shows there in every photograph.
        shown_background = first[:3]
        expected = {on_screen(f, background, shown_background): i for i, f in enumerate(frames)}
        check(len(expected) == FRAMES, "the drawn frames are all different")
        seen, wrong, shots = {}, 0, 0
        rounds = [[]]  # the frames seen in each round of the loop, in order
        deadline = time.monotonic() + 30
        # Photographs come slower on a loaded machine: a whole round can be
        # seen in fewer shots than it takes to meet eight frames, so the
        # photographing goes on until both are seen.
        while time.monotonic() < deadline and not (any(max(r) >= LATE for r in rounds[1:-1]) and len(seen) >= 8):
            shot = capture(x, y)
            shots += 1
            index = expected.get(shot)
            if index is not None:
                if rounds[-1] and index < rounds[-1][-1]:
                    rounds.append([])
                rounds[-1].append(index)
            if index is None:
                wrong += 1
                # The nearest frame, to say how far off the screen is.
                diffs = [(sum(shot[p:p + 3] != e[p:p + 3] for p in range(0, len(e), 3)), i)
                         for e, i in expected.items()]
                pixels, nearest = min(diffs)
                name = save(shot, "animation_wrong_%d.png" % wrong)
                check(False, "photograph %d matches a frame: %d pixels differ from frame %d (%s)" % (
                    shots, pixels, nearest, name))
                if wrong >= 3:
                    break
            elif index not in seen:
                seen[index] = save(shot, "animation_frame_%02d.png" % index)
        print("%d photographs; frames seen in each round: %s" % (shots, rounds))
        # The first round may have started before the first photograph; a
        # later one is seen from its start at the key frame to its end.
        check(any(max(r) >= LATE for r in rounds[1:-1]),
              "no whole round of the loop seen with frames from %d on: %r" % (LATE, rounds))
        check(len(seen) >= 8, "only %d different frames seen: %r" % (len(seen), sorted(seen)))

    return check.done("animation: every photograph is a drawn frame")


if __name__ == "__main__":
    sys.exit(main())
