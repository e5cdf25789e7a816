import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { formatDate, formatMinutes, parseTime, weekdayName, weekdayShort } from '../js/helper.js';
import { KIND, classifyActivity } from '../js/json_parser.js';
import { NO_PLATE, buildDownload } from '../js/summary.js';
import { change, dayRecord, download, vehicle, workday } from './fixtures.js';

describe('activity of a change record', () => {
    const rows = [
        // Activity, CardStatus, DrivingStatus, kind
        [0, 0, 0, KIND.pause],
        [0, 1, 0, KIND.unknown],
        [0, 1, 1, KIND.pause],
        [0, 0, 1, KIND.pause],
        [0, true, false, KIND.unknown],
        [1, 1, 0, KIND.standby],
        [2, 0, 0, KIND.working],
        [3, 0, 1, KIND.driving],
        [4, 0, 0, KIND.unknown],
        ['3', 0, 0, KIND.unknown],
        [undefined, 0, 0, KIND.unknown],
    ];
    for (const [Activity, CardStatus, DrivingStatus, kind] of rows) {
        test(`${Activity}/${CardStatus}/${DrivingStatus} is ${kind}`, () => {
            assert.equal(classifyActivity({ Activity, CardStatus, DrivingStatus }), kind);
        });
    }
});

function oneDay(changes, vehicles = []) {
    return buildDownload(download([dayRecord('2025-03-05', 12, changes)], vehicles)).days[0];
}

const spans = (day) => day.periods.map((p) => [p.kind, formatMinutes(p.start), formatMinutes(p.end)]);

describe('periods and totals of a day', () => {
    test('one change at minute 0 is a pause until 24:00', () => {
        const day = oneDay([change(0, 0)]);
        assert.deepEqual(spans(day), [[KIND.pause, '00:00', '24:00']]);
        assert.equal(formatMinutes(day.totals[KIND.pause]), '24:00');
    });

    test('a day without changes counts as a whole day of pause', () => {
        const day = oneDay([]);
        assert.deepEqual(day.periods, []);
        assert.deepEqual(day.totals, { driving: 0, working: 0, pause: 1440, standby: 0, unknown: 0 });
    });

    test('each change lasts until the next, the last until midnight', () => {
        const day = oneDay(workday);
        assert.deepEqual(spans(day), [
            [KIND.pause, '00:00', '06:00'], [KIND.working, '06:00', '07:00'], [KIND.driving, '07:00', '11:30'],
            [KIND.pause, '11:30', '12:15'], [KIND.driving, '12:15', '16:00'], [KIND.standby, '16:00', '17:30'],
            [KIND.pause, '17:30', '24:00']]);
        assert.deepEqual(day.totals, { driving: 495, working: 60, pause: 795, standby: 90, unknown: 0 });
    });

    test('a day of only unknown time is not turned into pause', () => {
        assert.deepEqual(oneDay([change(0, 0, 1, 0)]).totals,
            { driving: 0, working: 0, pause: 0, standby: 0, unknown: 1440 });
    });

    test('changes out of order or out of range give no negative period', () => {
        const day = oneDay([change(600, 3), change(0, 0), change(5000, 2), change('x', 1)]);
        assert.deepEqual(spans(day), [[KIND.pause, '00:00', '10:00'], [KIND.driving, '10:00', '24:00'],
            [KIND.working, '24:00', '24:00']]);
        assert.equal(Object.values(day.totals).reduce((a, b) => a + b), 1440);
    });
});

describe('minutes and dates as text', () => {
    const minutes = [[0, '00:00'], [5, '00:05'], [59, '00:59'], [60, '01:00'], [1440, '24:00'], [1500, '25:00'],
        [6000, '100:00']];
    for (const [value, text] of minutes) {
        test(`${value} minutes are ${text}`, () => assert.equal(formatMinutes(value), text));
    }
    test('dates and weekdays', () => {
        const date = parseTime('2025-03-05');
        assert.equal(formatDate(date), '05.03.2025');
        assert.equal(weekdayName(date), 'Mittwoch');
        assert.equal(weekdayShort(parseTime('2025-03-09')), 'So');
        assert.equal(weekdayName(parseTime('2025-03-03')), 'Montag');
    });
    const times = [
        ['2025-03-05', '2025-03-05T00:00:00.000Z'],
        ['2025-03-05T07:30:00Z', '2025-03-05T07:30:00.000Z'],
        ['2025-03-05T07:30:00', '2025-03-05T07:30:00.000Z'],
        ['2025-03-05T08:30:00+01:00', '2025-03-05T07:30:00.000Z'],
        [1741159800, '2025-03-05T07:30:00.000Z'],
        ['2025-02-30', null],
        ['2025-13-01', null],
        ['05.03.2025', null],
        ['', null],
        [null, null],
        [{}, null],
    ];
    for (const [value, iso] of times) {
        test(`time ${JSON.stringify(value)}`, () => assert.equal(parseTime(value)?.toISOString() ?? null, iso));
    }
});

describe('licence plate of a driving period', () => {
    // Driving starts 07:00 and 12:15 on 2025-03-05.
    const rows = [
        ['a vehicle in use around the start', [vehicle('2025-03-05T06:00:00Z', '2025-03-05T18:00:00Z', 'AB-1')],
            ['AB-1', 'AB-1']],
        ['first use exactly at the start does not count',
            [vehicle('2025-03-05T07:00:00Z', '2025-03-05T18:00:00Z', 'AB-1')], [NO_PLATE, 'AB-1']],
        ['last use exactly at the start does not count',
            [vehicle('2025-03-05T06:00:00Z', '2025-03-05T12:15:00Z', 'AB-1')], ['AB-1', NO_PLATE]],
        ['the first matching record wins', [vehicle('2025-03-05T06:00:00Z', '2025-03-05T18:00:00Z', 'AB-1'),
            vehicle('2025-03-05T06:30:00Z', '2025-03-05T13:00:00Z', 'CD-2')], ['AB-1', 'AB-1']],
        ['two vehicles', [vehicle('2025-03-05T06:30:00Z', '2025-03-05T12:00:00Z', 'CD-2'),
            vehicle('2025-03-05T12:10:00Z', '2025-03-05T18:00:00Z', 'AB-1')], ['CD-2', 'AB-1']],
        ['no vehicles', [], [NO_PLATE, NO_PLATE]],
        ['a damaged vehicle record is skipped', [{ VehicleFirstUse: 'x', VehicleLastUse: 3,
            VehicleRegistration: { VehicleRegistrationNumber: 'AB-1' } }], [NO_PLATE, NO_PLATE]],
    ];
    for (const [name, vehicles, plates] of rows) {
        test(name, () => {
            const day = oneDay(workday, vehicles);
            assert.deepEqual(day.periods.filter((p) => p.kind === KIND.driving).map((p) => p.plate), plates);
            assert.deepEqual(day.periods.filter((p) => p.kind !== KIND.driving).map((p) => p.plate),
                [null, null, null, null, null]);
            assert.deepEqual(day.plates, [...new Set(plates)]);
        });
    }
});

describe('download', () => {
    test('days in date order, names, damaged days left out', () => {
        const d = buildDownload(download([dayRecord('2025-03-05', 1, []), dayRecord('2025-02-27', 2, []),
            dayRecord('garbage', 3, []), dayRecord('2025-03-01', 'x', [])], [], ' Van Dam ', 'Jan'));
        assert.deepEqual(d.days.map((day) => [formatDate(day.date), day.distance]),
            [['27.02.2025', 2], ['01.03.2025', 0], ['05.03.2025', 1]]);
        assert.equal(d.surname, 'Van Dam');
        assert.equal(d.firstNames, 'Jan');
    });

    test('JSON without the blocks gives an empty download', () => {
        for (const json of [{}, null, { Blocks: 'x' }, { Blocks: [null, 1, { Type: 'DriverCardDriverActivityData' }] }]) {
            const d = buildDownload(json);
            assert.deepEqual([d.days, d.surname, d.firstNames], [[], '', '']);
        }
    });
});
