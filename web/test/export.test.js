import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { periodRow, totalRow } from '../js/charts.js';
import { DETAILED_HEADER, SUMMARISED_HEADER, csvLines, csvText, monthDays, rangeDays } from '../js/export.js';
import { parseTime } from '../js/helper.js';
import { buildDownload } from '../js/summary.js';
import { cookieToken, monthFileName, parserEndpoint, rangeFileName } from '../js/utils.js';
import { change, dayRecord, download, vehicle, workday } from './fixtures.js';

// Three days: a workday with a known vehicle for the first driving only (7 periods), a pause day
// (1 period), a day without changes (0 periods).
const data = buildDownload(download([
    dayRecord('2025-03-03', 410, workday),
    dayRecord('2025-03-04', 0, [change(0, 0)]),
    dayRecord('2025-03-05', 0, []),
    dayRecord('2025-04-01', 5, [change(0, 0)]),
], [vehicle('2025-03-03T06:00:00Z', '2025-03-03T12:00:00Z', 'BX-123-Z')]));
const march = rangeDays(data, parseTime('2025-03-03'), parseTime('2025-03-05'));

describe('CSV', () => {
    test('summarised: header and one line per day, no line feed at the end', () => {
        const text = csvText(march, false);
        assert.deepEqual(text.split('\n'), [
            SUMMARISED_HEADER,
            'Mo 03.03.2025;410;08:15;01:00;13:15;01:30;00:00;BX-123-Z, keine Angabe',
            'Di 04.03.2025;0;00:00;00:00;24:00;00:00;00:00;',
            'Mi 05.03.2025;0;00:00;00:00;24:00;00:00;00:00;',
        ]);
        assert.ok(!text.endsWith('\n'));
    });

    test('detailed: per day its periods, the day line and an empty line', () => {
        const lines = csvLines(march, true);
        assert.equal(lines.length, 1 + (7 + 2) + (1 + 2) + (0 + 2));
        assert.equal(lines[0], DETAILED_HEADER);
        assert.equal(lines[3], ';07:00;11:30;-;04:30;-;-;-;-;BX-123-Z');
        assert.equal(lines[5], ';12:15;16:00;-;03:45;-;-;-;-;keine Angabe');
        assert.equal(lines[6], ';16:00;17:30;-;-;-;-;01:30;-;-');
        assert.equal(lines[8], 'Mo 03.03.2025;;;410;08:15;01:00;13:15;01:30;00:00;BX-123-Z, keine Angabe');
        assert.equal(lines[9], '');
        assert.equal(lines[10], ';00:00;24:00;-;-;-;24:00;-;-;-');
        assert.equal(lines[14], '');
        const text = csvText(march, true);
        assert.ok(text.endsWith('00:00;\n'));
        assert.equal(text.split('\n').length, lines.length);
        for (const line of lines.filter(Boolean)) {
            assert.equal(line.split(';').length, DETAILED_HEADER.split(';').length, line);
        }
    });

    test('a field with a separator, quote or line break is quoted', () => {
        const odd = buildDownload(download([dayRecord('2025-03-03', 1, [change(0, 3)])],
            [vehicle('2025-03-02', '2025-03-04', 'A;"B"\nC')]));
        assert.equal(csvLines(odd.days, false)[1], 'Mo 03.03.2025;1;24:00;00:00;00:00;00:00;00:00;"A;""B""\nC"');
    });

    test('month export takes the days of the shown month and names an empty one', () => {
        assert.equal(monthDays(data, 2025, 2).length, 3);
        assert.equal(monthDays(data, 2025, 3).length, 1);
        assert.throws(() => monthDays(data, 2025, 1),
            { message: 'month: Februar and year: 2025 does not exist inside this file.' });
    });
});

describe('detail table', () => {
    test('rows of periods and the total row', () => {
        const day = march[0];
        assert.deepEqual(periodRow(day.periods[0]), ['00:00', '06:00', '-', '-', '-', '06:00', '-', '-', '-']);
        assert.deepEqual(periodRow(day.periods[2]), ['07:00', '11:30', '-', '04:30', '-', '-', '-', '-', 'BX-123-Z']);
        assert.deepEqual(totalRow(day),
            ['03.03.2025', '410', '08:15', '01:00', '13:15', '01:30', '00:00', 'BX-123-Z, keine Angabe']);
    });
});

describe('names and addresses', () => {
    test('file names', () => {
        assert.equal(monthFileName(data, 2025, 2), 'Van Dam_Jan-2025_März');
        assert.equal(rangeFileName(data, parseTime('2025-03-03'), parseTime('2025-03-05')),
            'Van Dam_Jan-2025_03_03-2025_03_05');
    });

    const endpoints = [['', '/json'], [undefined, '/json'], ['https://parser.example', 'https://parser.example/json'],
        ['https://parser.example/', 'https://parser.example/json']];
    for (const [url, endpoint] of endpoints) {
        test(`parser ${url}`, () => assert.equal(parserEndpoint(url), endpoint));
    }

    const tokens = [['0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0', '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0'],
        ['a;path=/x; other=1', 'apathxother1'], [null, ''], ['', '']];
    for (const [token, value] of tokens) {
        test(`cookie token ${token}`, () => assert.equal(cookieToken(token), value));
    }
});
