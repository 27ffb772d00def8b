import QtQuick
import QtQuick.Controls
import QtTest
import Velmok
import VelmokTest

TestCase {
    id: testCase

    name: "TokenProfileDialog"
    width: 800
    height: 900
    when: windowShown

    Component {
        id: profileComponent

        TokenProfileDialog {}
    }

    function init() {
        TestPlatform.reset();
        DialogFixture.reset();
    }

    function openDialog() {
        const dialog = createTemporaryObject(profileComponent, testCase, {screenState: DialogFixture.state});
        verify(dialog);
        dialog.open();
        tryCompare(dialog, "opened", true);
        return dialog;
    }

    // base64url of a JSON text (ASCII only).
    function tokenWith(json) {
        const b64 = Qt.btoa(json).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
        return "eyJhbGciOiJIUzI1NiJ9." + b64 + ".sig";
    }

    function rowValues(d) {
        const values = [];
        for (let i = 0; i < d.rows.children.length; ++i)
            values.push(d.rows.children[i].valueText);
        return values;
    }

    function test_startsFromTheSavedToken() {
        DialogFixture.setStoredToken(tokenWith('{"sub":"s1","email":"e@x","exp":1700000001}'));
        DialogFixture.setNow(1700000000000);
        const d = openDialog();
        compare(d.title, "Token User Profile");
        compare(d.header.icon, "verified_user");
        const f = d.tokenField;
        verify(!f.shown);
        verify(f.hiddenInput.visible);
        compare(f.hiddenInput.echoMode, TextInput.Password);
        compare(f.hiddenInput.passwordCharacter, "•");
        compare(f.hiddenInput.displayText, "•".repeat(f.text.length));
        compare(f.hiddenInput.placeholderText, "Paste bearer token...");
        compare(rowValues(d).slice(0, 5), ["s1", "s1", "e@x", "—", "—"]);
        // A value is shown isolated, so its own letters set its direction.
        verify(findChild(d.rows.children[0], "profileRowText").text.includes("\u2068s1\u2069"));
        compare(d.rows.children.length, 6);
        verify(d.statusLabel.visible);
        compare(d.statusLabel.text, "Token is valid");
        verify(!d.noticeLabel.visible);
        compare(d.linkLabel.text, "No token? Get one at ");
        compare(d.accountLink.contentItem.text, "account.velmok.example");
        verify(d.accountLink.contentItem.font.underline);
        compare([d.buttons.cancelButton.text, d.buttons.saveButton.text], ["Cancel", "Save"]);
        verify(!d.buttons.resetButton.visible);
        verify(d.buttons.cancelButton.x < d.buttons.saveButton.x);
    }

    function test_claimValuesKeepTheirSpacesAndLineFeeds() {
        DialogFixture.setStoredToken(tokenWith('{"sub":"x y","username":"p\\nq"}'));
        let d = openDialog();
        const sub = findChild(d.rows.children[0], "profileRowText");
        const narrow = sub.implicitWidth;
        // Rich text has no line count: a second line shows as height.
        verify(findChild(d.rows.children[1], "profileRowText").contentHeight > sub.contentHeight * 1.5);
        d.close();
        DialogFixture.setStoredToken(tokenWith('{"sub":"x      y"}'));
        d = openDialog();
        verify(findChild(d.rows.children[0], "profileRowText").implicitWidth > narrow + 10);
    }

    function test_showHideToggle() {
        DialogFixture.setStoredToken("abc.def.ghi");
        const d = openDialog();
        const f = d.tokenField;
        compare(f.toggleButton.contentItem.name, "visibility");
        // Icon buttons leave most of the row to the field.
        tryVerify(() => f.hiddenInput.width > f.width / 2, 5000, "the buttons crowd out the field");
        mouseClick(f.toggleButton);
        verify(f.shown);
        compare(f.toggleButton.contentItem.name, "visibility_off");
        verify(f.shownInput.visible);
        verify(!f.hiddenInput.visible);
        compare(f.shownInput.text, "abc.def.ghi");
        // Long tokens wrap over at most two lines and scroll inside.
        f.text = "x".repeat(3000);
        const lineHeight = f.shownInput.font.pixelSize * 1.4;
        const padding = f.shownInput.topPadding + f.shownInput.bottomPadding;
        // The layout places the area on its next polish: two lines high,
        // more than one and no more than two.
        tryVerify(() => f.shownArea.height > lineHeight + padding
                        && f.shownArea.height <= 2 * lineHeight + padding + 1,
                  5000, "the token area is not two lines high");
        verify(f.shownInput.lineCount > 2);
        mouseClick(f.toggleButton);
        verify(!f.shown);
        verify(f.hiddenInput.visible);
    }

    function test_pasteAndClear() {
        const d = openDialog();
        const f = d.tokenField;
        compare(f.text, "");
        verify(!f.clearButton.visible);
        compare(d.noticeLabel.text, "No token saved. Add one in Settings.");
        compare(d.linkLabel.text, "Get a new token at ");
        compare(rowValues(d), ["—", "—", "—", "—", "—", "—"]);
        compare(f.pasteButton.ToolTip.text, "Paste from clipboard");
        DialogFixture.setClipboard("  \n ");
        mouseClick(f.pasteButton);
        compare(f.text, "");
        DialogFixture.setClipboard("  " + tokenWith('{"company":"ACME"}') + "\n");
        mouseClick(f.pasteButton);
        compare(f.text, tokenWith('{"company":"ACME"}'));
        compare(rowValues(d).slice(3, 5), ["ACME", "ACME"]);
        compare(d.noticeLabel.text, "The saved token could not be decoded.");
        verify(f.clearButton.visible);
        compare(f.clearButton.ToolTip.text, "Clear");
        mouseClick(f.clearButton);
        compare(f.text, "");
        verify(!f.clearButton.visible);
        // Nothing was stored.
        compare(DialogFixture.state.settingsModel.hasAccessToken, false);
    }

    function test_decodesOnEveryEdit() {
        DialogFixture.setNow(1700000000000);
        const d = openDialog();
        const f = d.tokenField;
        f.hiddenInput.forceActiveFocus();
        keyClick(Qt.Key_Space);
        compare(f.text, " ");
        compare(d.noticeLabel.text, "The saved token could not be decoded.");
        f.text = tokenWith('{"sub":"x","exp":1699999999}');
        compare(d.statusLabel.text, "Token EXPIRED");
        compare(d.linkLabel.text, "Get a new token at ");
        verify(!d.noticeLabel.visible);
        f.text = tokenWith('{"exp":"soon","sub":"x"}');
        verify(!d.statusLabel.visible);
        compare(rowValues(d)[5], "—");
        compare(d.linkLabel.text, "No token? Get one at ");
    }

    function test_saveAndCancel_data() {
        return [
            {tag: "save", save: true, escape: false},
            {tag: "cancel", save: false, escape: false},
            {tag: "escape", save: false, escape: true},
        ];
    }

    function test_saveAndCancel(data) {
        DialogFixture.setStoredToken("old");
        const d = openDialog();
        d.tokenField.text = "  new.tok.en  ";
        const box = d.languageBox;
        compare(box.currentText, "English");
        box.currentIndex = box.indexOfValue("ar");
        box.activated(box.currentIndex);
        compare(d.pendingLanguage, "ar");
        // The dialog stays in the old language until Save.
        compare(L10n.current, "en");
        compare(d.buttons.saveButton.text, "Save");
        if (data.save)
            mouseClick(d.buttons.saveButton);
        else if (data.escape)
            keyClick(Qt.Key_Escape);
        else
            mouseClick(d.buttons.cancelButton);
        tryCompare(d, "visible", false);
        compare(L10n.current, data.save ? "ar" : "en");
        compare(L10n.isRtl, data.save);
        compare(DialogFixture.state.settingsActions.currentToken(), data.save ? "new.tok.en" : "old");
        if (data.save) {
            tryCompare(DialogFixture, "snackCount", 0);
            compare(DialogFixture.stored("app_language"), "ar");
            tryVerify(() => DialogFixture.secureToken() === "new.tok.en");
        }
    }

    function test_spacesOnlySaveAsAbsent() {
        DialogFixture.setStoredToken("old");
        const d = openDialog();
        d.tokenField.text = "   ";
        mouseClick(d.buttons.saveButton);
        tryCompare(d, "visible", false);
        verify(!DialogFixture.state.settingsModel.hasAccessToken);
        compare(DialogFixture.state.settingsActions.currentToken(), "");
    }

    function test_languageList() {
        const d = openDialog();
        const box = d.languageBox;
        compare(box.count, 13);
        const names = [];
        for (let i = 0; i < box.count; ++i)
            names.push(box.textAt(i));
        compare(names, ["English", "中文", "日本語", "한국어", "Français", "Español", "Português",
                        "Deutsch", "Italiano", "Русский", "العربية", "Tiếng Việt", "ไทย"]);
        compare(box.Accessible.name, "Language");
        const entry = languageEntry(d, 10);
        compare(entry.text, "العربية");
        verify(!entry.mirrored);
        box.popup.close();
        d.close();
        tryCompare(d, "visible", false);
        // A stored code the list lacks shows no choice.
        TestPlatform.setLanguage("xx");
        d.open();
        tryCompare(d, "opened", true);
        compare(box.currentIndex, -1);
        compare(box.displayText, "");
    }

    function test_largeAndOddPastes() {
        const d = openDialog();
        const f = d.tokenField;
        const big = tokenWith('{"sub":"' + "a".repeat(75000) + '"}');
        verify(big.length > 100000);
        DialogFixture.setClipboard(big);
        mouseClick(f.pasteButton);
        compare(f.text.length, big.length);
        compare(rowValues(d)[0].length, 75000);
        f.hiddenInput.forceActiveFocus();
        f.hiddenInput.cursorPosition = f.hiddenInput.length;
        keyClick(Qt.Key_Backspace);
        compare(f.text.length, big.length - 1);
        // One letter fewer of the signature leaves the claims as they were.
        compare(rowValues(d)[0].length, 75000);
        DialogFixture.setClipboard("a\u0001b.\u0000c\u0007.\u202Ed\r\ne");
        mouseClick(f.pasteButton);
        verify(f.text.length > 0);
        compare(d.noticeLabel.text, "The saved token could not be decoded.");
        mouseClick(f.toggleButton);
        verify(f.shownInput.visible);
    }

    function test_arabicMirrors() {
        TestPlatform.setLanguage("ar");
        const d = openDialog();
        verify(d.contentItem.LayoutMirroring.enabled);
        compare(d.tokenField.hiddenInput.placeholderText, L10n.t.paste_token);
        const f = d.tokenField;
        f.text = "abc";
        // The buttons at the field's end sit on its left.
        verify(f.toggleButton.mapToItem(null, 0, 0).x < f.hiddenInput.mapToItem(null, 0, 0).x);
        verify(languageEntry(d, 0).mirrored, "the language list is not mirrored");
    }

    // The first entries of the opened language list.
    function languageEntry(d, index) {
        d.languageBox.popup.open();
        tryCompare(d.languageBox.popup, "opened", true);
        const entry = d.languageBox.popup.contentItem.itemAtIndex(index);
        verify(entry);
        return entry;
    }
}
