"""What the look promises, checked where the user sees it: a notice leaves
the input field free, the link failure report is whole inside its dialog,
the picture viewer's buttons stand below the app bar, a long drawer title
keeps its room, and the jump button's edge shows against what lies around
it."""

import collections
import math
import os
import tempfile

from velmok_e2e import JourneyTest, chat, data_uri, main, png, texts, wait_for

LONG_LINK = ("https://example.org/reading-group/notes/the-voyage-out/chapters-one-to-six"
             "/questions-for-thursday?format=printable&section=all")


def below(upper, lower):
    """Whether the box `lower` starts where `upper` ends, or further down."""
    return lower[1] >= upper[1] + upper[3]


def text_width(app, text, bold, size):
    """How wide `text` is set in the program's font, as the font's own
    metrics give it."""
    style = "Noto Sans:bold" if bold else "Noto Sans"
    font = app.desktop.run("fc-match", style, "-f", "%{file}").stdout.decode()
    out = app.desktop.run("convert", "-font", font, "-pointsize", str(size), f"label:{text}",
                          "-format", "%w", "info:").stdout.decode()
    return int(out)


def luminance(rgb):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)))
    return (lb + 0.05) / (la + 0.05)


class Look(JourneyTest):
    def still_pixels(self, app, box):
        """The colours inside `box` once two screenshots in a row agree: on a
        busy machine the screen may still show a frame from before the
        layout that the accessibility tree already reports."""
        seen = [self.pixels(app, box)]

        def settled():
            seen.append(self.pixels(app, box))
            return seen[-1] == seen[-2]

        wait_for(settled, what="the screen around the button to stop changing")
        return seen[-1]

    def pixels(self, app, box):
        """The colours on screen inside `box` (x, y, w, h), by position."""
        x, y, w, h = box
        with tempfile.TemporaryDirectory() as folder:
            shot = os.path.join(folder, "shot.png")
            app.desktop.run("import", "-window", "root", shot)
            out = app.desktop.run("convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                                  "-depth", "8", "txt:-").stdout.decode()
        colours = {}
        for line in out.splitlines()[1:]:
            where, _, rest = line.partition(":")
            px, py = (int(v) for v in where.split(","))
            values = rest.split("(")[1].split(")")[0].split(",")
            colours[(x + px, y + py)] = tuple(int(float(v)) for v in values[:3])
        return colours

    def test_a_notice_stands_above_the_input_field(self):
        app = self.start(chats=[chat("c", "A chat", [("user", "Hello"), ("model", "Hi!")])])
        for width in (480, 1000):
            app.resize(width, 720)
            app.click(app.button("Tap to dictate a message"))
            notice = app.snack("Voice input is only available on Android/iOS").extents()
            field = app.input().extents()
            self.assertTrue(below(notice, field), f"at {width} px the notice {notice} covers the field {field}")
            app.snack_gone("Voice input is only available on Android/iOS", timeout=15)

    def test_the_link_failure_report_is_whole_inside_its_dialog(self):
        app = self.start(chats=[chat("c", "Links", [("user", "the notes?"), ("model", LONG_LINK)])],
                         start=False)
        # No program on this desktop opens web addresses, so every way of
        # opening the link fails and the report is shown.
        for name in ("xdg-open", "gio", "kde-open", "kde-open5", "gnome-open"):
            os.remove(self.profile.path("bin", name))
        app.start()
        app.resize(480, 720)
        link = app.bubble(LONG_LINK).children()[0]
        x, y, w, h = link.extents()
        app.click((x + 20, y + 8))
        dialog = app.settled(app.find("dialog", "Link could not be opened"))
        report = [n for n in dialog.find_all("text") if n.text().startswith("URL:")][0]
        self.assertIn(LONG_LINK, report.text())
        # The report's text, laid out, is no wider than the dialog shows:
        # its lines wrap rather than run on under the dialog's edge.
        left, _, width, _ = dialog.extents()
        x, _, w, _ = report.extents()
        self.assertGreaterEqual(x, left)
        self.assertLessEqual(x + w, left + width,
                             f"the report {report.extents()} runs past the dialog {dialog.extents()}")

    def test_the_viewer_buttons_stand_below_the_app_bar(self):
        picture = png(200, 120)
        app = self.start(chats=[chat("c", "A picture", [("user", "draw"),
                                                        ("model", f"![a box]({data_uri(picture)})")])])
        for width in (480, 1000):
            app.resize(width, 720)
            bar = app.find("tool bar").extents()
            app.click(app.find("image", "a box"))
            for name in ("Save image", "Close"):
                button = app.button(name).extents()
                self.assertTrue(below(bar, button), f"at {width} px {name} {button} is over the app bar {bar}")
            app.click(app.button("Close"))
            app.gone("push button", "Save image")

    def test_the_vietnamese_drawer_title_is_not_cut_in_a_narrow_drawer(self):
        vi = texts("vi")
        app = self.start(settings={"app_language": "vi"},
                         chats=[chat("c", "Một cuộc trò chuyện", [("user", "Xin chào")])])
        # The drawer takes 360 px here, its widest.
        app.resize(480, 720)
        app.click(app.button(vi["chat_topics"]))
        drawer = app.settled(app.find("panel", vi["chats"]))
        self.assertEqual(drawer.extents()[2], 360)
        title = drawer.find_all("label", vi["chats"])[0]
        x, _, w, _ = title.extents()
        # The label is as wide as its text needs, measured in the same font
        # (bold Noto Sans, 18 px), give or take a few pixels of rounding.
        self.assertGreaterEqual(w, text_width(app, vi["chats"], bold=True, size=18) - 4,
                                "the title is cut short")
        # New Chat stays there to be pressed, beside the title.
        button = drawer.find_all("push button", vi["new_chat"])[0].extents()
        self.assertGreaterEqual(button[0], x + w)
        app.click(drawer.find_all("push button", vi["new_chat"])[0])
        app.gone("panel", vi["chats"])

    def test_the_jump_buttons_edge_shows_all_round(self):
        # The user's own deep purple bubbles fill the right side, where the
        # button floats.
        messages = [("user", f"Note {i}: " + "the storm passage, the kiss, the Dalloways leave. " * 6)
                    for i in range(12)]
        app = self.start(chats=[chat("c", "A long chat", messages)])
        app.resize(480, 720)
        # Scrolled away from the newest message, the jump button shows.
        fx, fy, fw, fh = app.frame.extents()
        app.move(fx + fw // 2, fy + fh // 2)
        for _ in range(8):
            app.xdotool("click", "4")
        jump = app.button("Scroll to latest message")
        x, y, w, h = app.settled(jump).extents()
        cx, cy = x + w // 2, y + h // 2
        colours = self.still_pixels(app, (x - 8, y - 8, w + 16, h + 16))
        # In each of eight directions from the centre, some pixel of the
        # button's rim (its round face is 36 px across) stands out 3:1 from
        # what lies just beyond it.
        rims = {d: [] for d in range(8)}
        beyond = {d: [] for d in range(8)}
        for (px, py), colour in colours.items():
            r = math.hypot(px - cx, py - cy)
            angle = math.degrees(math.atan2(py - cy, px - cx)) % 360
            d = round(angle / 45) % 8
            if abs((angle - d * 45 + 180) % 360 - 180) > 12:
                continue
            if 14 <= r <= 19.5:
                rims[d].append(colour)
            elif 21 <= r <= 24:
                beyond[d].append(colour)
        faint = []
        for d in range(8):
            # What lies beyond is the most common colour there: a page or a
            # bubble, not the blend along a bubble's anti-aliased edge.
            outside = collections.Counter(beyond[d]).most_common(1)[0][0]
            best = max(contrast(c, outside) for c in rims[d])
            if best < 3:
                faint.append((d * 45, round(best, 2)))
        self.assertEqual(faint, [], f"the jump button's edge at {(x, y, w, h)} is faint there")


if __name__ == "__main__":
    main()
