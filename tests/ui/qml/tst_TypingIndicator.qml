import QtQuick
import QtTest
import Velmok
import VelmokTest

TestCase {
    id: testCase

    name: "TypingIndicator"
    width: 400
    height: 200
    when: windowShown

    Component {
        id: indicatorComponent

        TypingIndicator {}
    }

    Component {
        id: mirroredHost

        Item {
            property alias indicator: inner
            width: 400
            height: 100
            LayoutMirroring.enabled: true
            LayoutMirroring.childrenInherit: true

            TypingIndicator {
                id: inner
            }
        }
    }

    function init() {
        TestPlatform.reset();
    }

    function dots(indicator) {
        return [0, 1, 2].map(i => findChild(indicator, "typingDot" + i));
    }

    function test_opacities_data() {
        return [
            { tag: "t = 0", t: 0, expected: [0.0, 0.7, 0.4] },
            { tag: "t = 0.5", t: 0.5, expected: [0.5, 0.2, 0.9] },
            { tag: "t = 0.3", t: 0.3, expected: [0.3, 0.0, 0.7] },
            { tag: "just below 1", t: 0.999, expected: [0.999, 0.699, 0.399] },
            { tag: "t = 1 wraps to invisible", t: 1.0, expected: [0.0, 0.7, 0.4] }
        ];
    }

    function test_opacities(data) {
        const indicator = createTemporaryObject(indicatorComponent, testCase.parent);
        indicator.controller.stop();
        indicator.progress = data.t;
        const d = dots(indicator);
        for (let i = 0; i < 3; ++i)
            fuzzyCompare(d[i].opacity, data.expected[i], 1e-9, "dot " + i);
    }

    function test_structure() {
        const indicator = createTemporaryObject(indicatorComponent, testCase.parent);
        const label = findChild(indicator, "typingLabel");
        compare(label.text, "Velmok is thinking");
        compare(Qt.colorEqual(label.color, Theme.grey), true);
        const d = dots(indicator);
        for (let i = 0; i < 3; ++i) {
            compare(d[i].text, " \u2022");
            compare(d[i].font.pixelSize, 22);
            compare(Qt.colorEqual(d[i].color, Theme.grey), true);
        }
        // 16 on the left and 8 above, then label, 8 of space, dots.
        const labelPos = label.mapToItem(indicator, 0, 0);
        compare(labelPos.x, 16);
        const firstDot = d[0].mapToItem(indicator, 0, 0);
        compare(firstDot.x, 16 + label.width + 8);
        verify(d[1].mapToItem(indicator, 0, 0).x > firstDot.x);
        compare(indicator.implicitHeight, 8 + Math.max(label.height, d[0].height));
    }

    function test_animation() {
        const indicator = createTemporaryObject(indicatorComponent, testCase.parent);
        const controller = indicator.controller;
        verify(controller.running);
        compare(controller.duration, 1200);
        compare(controller.from, 0);
        compare(controller.to, 1);
        verify(controller.loops < 0, "repeats for ever");
        compare(controller.easing.type, Easing.Linear);
        // It moves: the first dot's opacity follows the value.
        const first = dots(indicator)[0];
        const start = indicator.progress;
        tryVerify(() => indicator.progress !== start, 2000);
        fuzzyCompare(first.opacity, indicator.progress, 1e-9);
    }

    function test_followsTheLanguage() {
        const indicator = createTemporaryObject(indicatorComponent, testCase.parent);
        const label = findChild(indicator, "typingLabel");
        TestPlatform.setLanguage("ar");
        compare(label.text, L10n.t.thinking);
        verify(label.text !== "Velmok is thinking");
    }

    function test_rightToLeftKeepsTheLeftSpace() {
        const host = createTemporaryObject(mirroredHost, testCase.parent);
        const indicator = host.indicator;
        const label = findChild(indicator, "typingLabel");
        const d = dots(indicator);
        const labelX = label.mapToItem(indicator, 0, 0).x;
        // The row runs right to left: dots on the label's left, outwards.
        verify(d[0].mapToItem(indicator, 0, 0).x < labelX);
        verify(d[1].mapToItem(indicator, 0, 0).x < d[0].mapToItem(indicator, 0, 0).x);
        // The leftmost thing still stands 16 from the left edge.
        compare(d[2].mapToItem(indicator, 0, 0).x, 16);
        compare(labelX + label.width, indicator.implicitWidth);
    }

    function test_removalReleasesTheAnimation() {
        const indicator = indicatorComponent.createObject(testCase.parent);
        let controller = indicator.controller;
        verify(controller !== null);
        indicator.destroy();
        tryVerify(() => controller === null || controller === undefined || !controller.running, 2000);
    }
}
