"""Every screen in every language, narrow and wide: each control lies inside
the window and inside its dialog, and has a name in the current language."""

from velmok_e2e import JourneyTest, chat, main, texts

WIDTHS = (1000, 480)
HEIGHT = 720
# Controls a user acts on; each must be reachable and named.
CONTROLS = {"push button", "check box", "combo box", "text", "password text", "menu item", "list item"}
SLACK = 1


def inside(inner, outer, horizontal_only=False):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    if x < ox - SLACK or x + w > ox + ow + SLACK:
        return False
    return horizontal_only or (y >= oy - SLACK and y + h <= oy + oh + SLACK)


class Layout(JourneyTest):
    def check(self, screen, container, language):
        english = texts("en")
        own = texts(language)
        untranslated = {english[k] for k in english if own.get(k) != english[k]}
        bounds = container.extents()
        window = self.app.frame.extents()
        problems = []
        for node in container.find_all():
            try:
                role, name, box = node.role, node.name, node.extents()
                parent_role = node.acc.parent.getRoleName() if node.acc.parent else ""
            except Exception:
                continue
            if role not in CONTROLS or parent_role == "combo box":
                continue
            # Footer buttons must be fully visible; the rest may scroll
            # vertically, but never stick out sideways.
            in_footer = role == "push button" and parent_role == "panel"
            where = f"{screen}: {role} {name!r} at {box}"
            if not inside(box, window, horizontal_only=not in_footer):
                problems.append(where + f" outside the window {window}")
            elif not inside(box, bounds, horizontal_only=not in_footer):
                problems.append(where + f" outside its container {bounds}")
            # The toolkit's bridge gives no name for a password field; its
            # hint comes as the description.
            spoken = node.acc.description if role == "password text" else name
            if role != "text" and not spoken.strip():
                problems.append(where + " has no accessible name")
            if language != "en" and name in untranslated:
                problems.append(where + " is not translated")
        return problems

    def sweep(self, language):
        t = texts(language)
        app = self.start(settings={"app_language": language},
                         chats=[chat("c", "A chat", [("user", "Hello"), ("model", "Hi! How can I help?")])])
        problems = []
        for width in WIDTHS:
            app.resize(width, HEIGHT)
            problems += self.check(f"{width} px main window", app.frame, language)
            for action, title in (("token_profile", "token_profile"), ("settings", "conn_settings"),
                                  ("rag_settings", "rag_settings")):
                app.click(app.button(t[action]))
                dialog = app.settled(app.find("dialog", t[title]))
                problems += self.check(f"{width} px {title} dialog", dialog, language)
                app.key("Escape")
                app.gone("dialog", t[title])
            app.click(app.button(t["clear_chat_tip"]))
            dialog = app.settled(app.find("dialog", t["clear_chat_q"]))
            problems += self.check(f"{width} px clear question", dialog, language)
            app.key("Escape")
            app.gone("dialog", t["clear_chat_q"])
            app.click(app.button(t["chat_topics"]))
            drawer = app.settled(app.find("panel", t["chats"]))
            problems += self.check(f"{width} px chat list", drawer, language)
            app.key("Escape")
            app.gone("panel", t["chats"])
        self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_en(self):
        self.sweep("en")

    def test_zh(self):
        self.sweep("zh")

    def test_ja(self):
        self.sweep("ja")

    def test_ko(self):
        self.sweep("ko")

    def test_fr(self):
        self.sweep("fr")

    def test_es(self):
        self.sweep("es")

    def test_pt(self):
        self.sweep("pt")

    def test_de(self):
        self.sweep("de")

    def test_it(self):
        self.sweep("it")

    def test_ru(self):
        self.sweep("ru")

    def test_ar(self):
        self.sweep("ar")

    def test_vi(self):
        self.sweep("vi")

    def test_th(self):
        self.sweep("th")


if __name__ == "__main__":
    main()
