import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { RangeSelection, arrowsEnabled, clampMonth, monthGrid } from '../js/calendar.js';
import { formatDate, parseTime } from '../js/helper.js';

const d = (text) => parseTime(text);

describe('shown month', () => {
    const first = d('2024-11-20');
    const last = d('2025-03-05');
    const rows = [
        // year, month index asked for, month shown, left arrow, right arrow
        [2025, 2, '2025-03', true, false],
        [2025, 3, '2025-03', true, false],
        [2026, 0, '2025-03', true, false],
        [2024, 10, '2024-11', false, true],
        [2024, 9, '2024-11', false, true],
        [2023, 11, '2024-11', false, true],
        [2025, -1, '2024-12', true, true],
        [2024, 12, '2025-01', true, true],
    ];
    for (const [year, monthIndex, shown, left, right] of rows) {
        test(`${year}/${monthIndex} shows ${shown}`, () => {
            const m = clampMonth(year, monthIndex, first, last);
            assert.equal(`${m.year}-${String(m.monthIndex + 1).padStart(2, '0')}`, shown);
            assert.deepEqual(arrowsEnabled(m.year, m.monthIndex, first, last), { left, right });
        });
    }
    test('records of one month only: both arrows grey', () => {
        assert.deepEqual(arrowsEnabled(2025, 2, d('2025-03-01'), d('2025-03-31')), { left: false, right: false });
    });
});

describe('month grid, weeks from Monday', () => {
    const rows = [
        [2025, 2, 5, 31], // 1 March 2025 is a Saturday
        [2024, 1, 3, 29], // leap year, 1 February 2024 is a Thursday
        [2025, 1, 5, 28],
        [2024, 3, 0, 30], // 1 April 2024 is a Monday
        [2023, 9, 6, 31], // 1 October 2023 is a Sunday
    ];
    for (const [year, monthIndex, leading, count] of rows) {
        test(`${year}/${monthIndex + 1}`, () => {
            const grid = monthGrid(year, monthIndex);
            assert.equal(grid.leading, leading);
            assert.equal(grid.days.length, count);
            assert.equal(formatDate(grid.days[count - 1]).slice(0, 2), String(count));
        });
    }
});

describe('choosing a range', () => {
    const rows = [
        ['earlier day first', ['2025-03-03', '2025-03-05'], ['03.03.2025', '05.03.2025']],
        ['later day first', ['2025-03-05', '2025-03-03'], ['03.03.2025', '05.03.2025']],
        ['the same day twice', ['2025-03-04', '2025-03-04'], ['04.03.2025', '04.03.2025']],
        ['a third click starts anew', ['2025-03-05', '2025-03-03', '2025-03-04'], ['04.03.2025', null]],
        ['a fourth click ends the new range', ['2025-03-05', '2025-03-03', '2025-03-04', '2025-02-27'],
            ['27.02.2025', '04.03.2025']],
    ];
    for (const [name, clicks, [a, b]] of rows) {
        test(name, () => {
            const s = new RangeSelection();
            const done = clicks.map((c) => s.click(d(c)));
            assert.equal(formatDate(s.a), a);
            assert.equal(s.b && formatDate(s.b), b);
            assert.equal(done[done.length - 1], b !== null);
        });
    }

    test('hovering marks the day, then the range from A in either direction', () => {
        const s = new RangeSelection();
        const text = (range) => range.map(formatDate).join('-');
        assert.equal(text(s.hoverRange(d('2025-03-04'))), '04.03.2025-04.03.2025');
        s.click(d('2025-03-04'));
        assert.equal(text(s.hoverRange(d('2025-03-06'))), '04.03.2025-06.03.2025');
        assert.equal(text(s.hoverRange(d('2025-03-01'))), '01.03.2025-04.03.2025');
    });
});
