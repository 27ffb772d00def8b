"""Resizing the window while reading the newest message keeps that message in
full view: narrower, wider and back."""

from velmok_e2e import JourneyTest, chat, main, wait_for, holds

SIZES = ((360, 640), (1280, 800), (360, 640), (900, 500), (1280, 880))


def long_chat():
    messages = []
    for n in range(12):
        messages.append(("user", f"Question {n}: tell me about the garden in some detail, please."))
        paragraphs = [f"Answer {n}, paragraph {p}: roses want sun for six hours a day, water at the root "
                      "and a layer of mulch against the summer heat." for p in range(4)]
        messages.append(("model", "\n\n".join(paragraphs)))
    messages.append(("model", "The newest reply ends here, with one last line about the tulips."))
    return chat("c", "Gardening", messages)


class Resize(JourneyTest):
    def test_the_newest_message_stays_in_full_view_while_the_window_is_resized(self):
        app = self.start(chats=[long_chat()], current="c")
        newest = "The newest reply ends here, with one last line about the tulips."

        def newest_in_view():
            try:
                _, top, _, height = app.bubble(newest, timeout=0.2).extents()
                _, field_top, _, _ = app.input().extents()
                _, frame_top, _, _ = app.frame.extents()
            except Exception:
                return False
            return top >= frame_top and top + height <= field_top

        wait_for(newest_in_view, what="the newest message in view at the start")
        for width, height in SIZES:
            app.resize(width, height)
            wait_for(lambda: app.frame.extents()[2:] == (width, height), what=f"the window at {width}x{height}")
            wait_for(newest_in_view, what=f"the newest message in full view at {width}x{height}")
            # Staying there, not passing through it while the list settles.
            holds(newest_in_view, within=0.3, what=f"the newest message kept in view at {width}x{height}")


if __name__ == "__main__":
    main()
