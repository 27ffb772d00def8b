import QtQuick
import QtQuick.Controls
import QtTest
import Velmok
import VelmokTest

Item {
    id: top

    width: 900
    height: 640

    ChatListDrawer {
        id: drawer

        screenState: Fixture.state
    }

    ChatListDialogs {
        id: dialogs

        actions: Fixture.state.chatList
    }

    TestCase {
        name: "ChatListDrawer"
        when: windowShown

        function init() {
            Fixture.setLanguage("en");
            Fixture.seed(5);
            drawer.open();
            tryCompare(drawer, "position", 1);
        }

        function cleanup() {
            drawer.close();
            tryCompare(drawer, "position", 0);
        }

        function rows() {
            const list = findChild(drawer.contentItem, "drawerList");
            // The view applies model changes on its next frame; until then
            // it still holds delegates of removed rows.
            list.forceLayout();
            const out = [];
            for (let i = 0; i < list.count; ++i)
                out.push(list.itemAtIndex(i));
            return out;
        }

        function typeText(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i]);
        }

        function shoot(name) {
            if (Fixture.shotDir === "")
                return;
            wait(300);
            const image = grabImage(drawer.contentItem.Window.contentItem);
            image.save(Fixture.shotDir + "/" + name + ".png");
        }

        function test_rowsShowTitleSubtitleAndCurrentMark() {
            const list = findChild(drawer.contentItem, "drawerList");
            tryCompare(list, "count", 5);
            const first = rows()[0];
            compare(findChild(first, "rowTitle").text, "Trip to Lisbon");
            compare(findChild(first, "rowTitle").font.bold, true);
            compare(findChild(first, "rowIcon").text, "chat_bubble");
            compare(findChild(first, "rowSubtitle").text, "2 messages \u00B7 2024-03-05 09:07");
            compare(findChild(first, "rowSubtitle").font.pixelSize, 11);
            compare(findChild(first, "rowSnippet").visible, false);
            const second = rows()[1];
            compare(findChild(second, "rowTitle").font.bold, false);
            compare(findChild(second, "rowIcon").text, "chat_bubble_outline");
            compare(findChild(second, "rowSubtitle").text, "2 messages \u00B7 2024-03-05 08:07");
        }

        function test_searchShowsSnippetAndClearButton() {
            const search = findChild(drawer.contentItem, "drawerSearch");
            const clear = findChild(drawer.contentItem, "drawerClearSearch");
            compare(clear.visible, false);
            compare(search.leftPadding, 40);
            compare(search.rightPadding, 16);
            search.forceActiveFocus();
            keyClick(Qt.Key_Space);
            compare(Fixture.state.searchQuery, "");
            compare(clear.visible, false);
            search.clear();
            typeText("NEEDLE");
            compare(Fixture.state.searchQuery, "NEEDLE");
            const list = findChild(drawer.contentItem, "drawerList");
            tryCompare(list, "count", 1);
            const snippet = findChild(rows()[0], "rowSnippet");
            compare(snippet.visible, true);
            // Twenty-two letters come before the hit, so two are cut off at
            // the start; the thirty after it reach exactly to the end.
            compare(snippet.text, "\u2026me words before the needle and a few more words after it");
            compare(snippet.font.italic, true);
            compare(clear.visible, true);
            compare(search.rightPadding, 40);
            shoot("drawer_search_en");
            mouseClick(clear);
            compare(Fixture.state.searchQuery, "");
            compare(search.text, "");
            tryCompare(list, "count", 5);
        }

        function test_emptyStates() {
            const empty = findChild(drawer.contentItem, "drawerEmpty");
            compare(empty.visible, false);
            Fixture.state.searchController.text = "  zzz  ";
            tryCompare(empty, "visible", true);
            compare(findChild(empty, "emptyIcon").text, "search_off");
            compare(findChild(empty, "emptyText").text, "No chats found for \"\u2068zzz\u2069\"");
            Fixture.state.searchController.text = "";
            Fixture.seed(0);
            // A current chat always exists, so the list is empty only when
            // filtered; the plain empty state shows when a query clears.
            compare(findChild(empty, "emptyIcon").text, "chat_bubble_outline");
            compare(findChild(empty, "emptyText").text, "No chats yet");
        }

        function test_menuHasThreeEntries() {
            const button = findChild(rows()[1], "rowMenuButton");
            // The button is named with its own chat.
            compare(button.Accessible.name, "Options for \u2068" + rows()[1].title + "\u2069");
            mouseClick(button);
            const menu = findChild(rows()[1], "rowMenu");
            tryCompare(menu, "opened", true);
            compare(menu.count, 3);
            compare(menu.itemAt(0).text, "Rename");
            compare(menu.itemAt(1).text, "Save to file");
            compare(menu.itemAt(2).text, "Delete");
            compare(menu.itemAt(2).tint, Theme.red);
            keyClick(Qt.Key_Escape);
            tryCompare(menu, "opened", false);
        }

        function test_renameThroughTheDialog() {
            const row = rows()[1];
            const id = row.chatId;
            Fixture.state.chatList._renameSession(id);
            const dialog = findChild(dialogs, "renameChatDialog");
            tryCompare(dialog, "opened", true);
            const field = findChild(dialog.contentItem, "renameField");
            compare(field.text, "Chat number 1");
            verify(field.activeFocus);
            field.selectAll();
            typeText("Renamed");
            keyClick(Qt.Key_Return);
            tryCompare(dialog, "opened", false);
            compare(findChild(rows()[1], "rowTitle").text, "Renamed");
        }

        function test_escapeCancelsTheDeleteQuestion() {
            Fixture.state.chatList._deleteSession(rows()[1].chatId);
            const dialog = findChild(dialogs, "deleteChatDialog");
            tryCompare(dialog, "opened", true);
            compare(dialog.body, "Delete \"\u2068Chat number 1\u2069\" permanently?");
            keyClick(Qt.Key_Escape);
            tryCompare(dialog, "opened", false);
            compare(findChild(drawer.contentItem, "drawerList").count, 5);
        }

        function test_tapSwitchesAndCloses() {
            mouseClick(rows()[2]);
            tryCompare(drawer, "position", 0);
            compare(Fixture.state.currentSessionId, "102");
            drawer.open();
            tryCompare(drawer, "position", 1);
            compare(findChild(rows()[0], "rowTitle").text, "Chat number 2");
        }

        function test_arabicOpensFromTheLeft() {
            compare(drawer.edge, Qt.RightEdge);
            verify(drawer.x > top.width / 2);
            drawer.close();
            tryCompare(drawer, "position", 0);
            Fixture.setLanguage("ar");
            compare(drawer.edge, Qt.LeftEdge);
            drawer.open();
            tryCompare(drawer, "position", 1);
            compare(drawer.x, 0);
            // The date keeps its year-month-day order inside Arabic text.
            compare(findChild(rows()[0], "rowSubtitle").text,
                    "2 " + L10n.t.messages_word + " \u00B7 \u20662024-03-05 09:07\u2069");
            // The room for the search icon follows it to the right.
            const search = findChild(drawer.contentItem, "drawerSearch");
            const icon = findChild(search, "drawerSearchIcon");
            verify(icon.x > search.width / 2);
            compare(search.rightPadding, 40);
            compare(search.leftPadding, 16);
            Fixture.state.searchController.text = "needle";
            shoot("drawer_search_ar");
            Fixture.state.searchController.text = "";
            compare(findChild(drawer.contentItem, "drawerTitle").text, L10n.t.chats);
        }
    }
}
