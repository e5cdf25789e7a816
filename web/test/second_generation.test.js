import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
    CROSSINGS_HEADING, GNSS_HEADING, OPERATIONS_HEADING, WORK_PLACES_HEADING, crossingRow, extraTables, gnssRow,
    operationRow, workPlaceRow,
} from '../js/day_extras.js';
import { holderNames, findBlock, generationOf } from '../js/json_parser.js';
import {
    SecondGenerationData, borderCrossings, formatPosition, latitudeDegrees, longitudeDegrees, positionOf,
} from '../js/second_generation.js';
import { buildDownload } from '../js/summary.js';
import { change, dayRecord, download, vehicle, workday } from './fixtures.js';

const g2 = (block) => ({ ...block, Generation: 2 });

const place = (time, Latitude, Longitude) => ({ TimeStamp: time, GnssAccuracy: 1, GeoCoordinates: { Latitude, Longitude } });

const gnssBlock = (records) => g2({ Type: 'DriverCardGnssPlaces',
    GnssAccumulatedDriving: { GnssAccumulatedDrivingRecords: records } });
const gnssRecord = (time, lat, lon, odometer) => ({ Type: 'GnssAccumulatedDrivingRecord', TimeStamp: time,
    GnssPlaceRecord: place(time, lat, lon), VehicleOdometerValue: odometer });

const crossingsBlock = (records) => g2({ Type: 'DriverCardBorderCrossings',
    CardBorderCrossings: { CardBorderCrossingRecords: records } });
const crossing = (time, left, entered, odometer = 100) => ({
    Type: 'CardBorderCrossingRecord', CountryLeft: left[0], CountryLeftCode: left[1], CountryEntered: entered[0],
    CountryEnteredCode: entered[1], GnssPlaceAuthRecord: { ...place(time, 52221, 6123), AuthenticationStatus: 1 },
    VehicleOdometerValue: odometer,
});

const operationsBlock = (records) => g2({ Type: 'DriverCardLoadUnloadOperations',
    CardLoadUnloadOperations: { CardLoadUnloadRecords: records } });
const operation = (time, OperationType) => ({ Type: 'CardLoadUnloadRecord', TimeStamp: time, OperationType,
    GnssPlaceAuthRecord: { ...place(time, -33550, -180000), AuthenticationStatus: 0 }, VehicleOdometerValue: 7 });

const placesBlock = (records) => g2({ Type: 'DriverCardPlaces', CardPlaceDailyWorkPeriod: { PlaceRecords: records } });
const workPlace = (time, entry, country = [38, 'NL']) => ({ Type: 'PlaceRecord', EntryTime: time,
    EntryTypeDailyWorkPeriod: entry, DailyWorkPeriodCountry: country[0], DailyWorkPeriodCountryCode: country[1],
    DailyWorkPeriodRegion: 0, VehicleOdometerValue: 412307, EntryGnssPlaceRecord: place(time, 52054, 5072) });

const NL = [38, 'NL'];
const D = [13, 'D'];

describe('which block the page draws from', () => {
    // The G2 copies carry other days, another holder and another plate, so a wrong pick shows.
    const g1 = download([dayRecord('2025-03-05', 10, workday)], [vehicle('2025-03-05T06:00:00Z', '2025-03-05T18:00:00Z', 'G1-PLATE')],
        'Erste', 'Generation');
    const g2Copy = download([dayRecord('2025-03-06', 20, workday), dayRecord('2025-03-07', 30, workday)],
        [vehicle('2025-03-05T06:00:00Z', '2025-03-07T18:00:00Z', 'G2-PLATE')], 'Zweite', 'Generation').Blocks.map(g2);
    const rows = [
        // name, blocks, expected days, holder, plate
        ['first generation only', g1.Blocks, ['2025-03-05'], 'Erste', 'G1-PLATE'],
        ['both, G2 blocks first', [...g2Copy, ...g1.Blocks], ['2025-03-05'], 'Erste', 'G1-PLATE'],
        ['both, G1 blocks first', [...g1.Blocks, ...g2Copy], ['2025-03-05'], 'Erste', 'G1-PLATE'],
        ['second generation only', g2Copy, ['2025-03-06', '2025-03-07'], 'Zweite', 'G2-PLATE'],
        ['a Generation that is neither', g2Copy.map((b) => ({ ...b, Generation: '2' })), [], '', null],
    ];
    for (const [name, Blocks, days, surname, plate] of rows) {
        test(name, () => {
            const built = buildDownload({ Blocks });
            assert.deepEqual(built.days.map((d) => d.date.toISOString().slice(0, 10)), days);
            assert.equal(built.surname, surname);
            assert.equal(built.days[0]?.plates[0] ?? null, plate);
        });
    }

    test('generation marks', () => {
        assert.deepEqual([{}, { Generation: 2 }, { Generation: 1 }, { Generation: null }, null].map(generationOf),
            [1, 2, null, null, 1]);
        assert.equal(findBlock({ Blocks: [g2({ Type: 'X' })] }, 'X'), null);
        assert.equal(holderNames({ Blocks: g2Copy }).surname, 'Zweite');
    });
});

describe('GNSS coordinates (±DDMM.M × 10) in decimal degrees', () => {
    const rows = [
        // value, latitude, longitude
        [0, 0, 0],
        [52221, 52 + 22.1 / 60, 52 + 22.1 / 60],
        [-4567, -(4 + 56.7 / 60), -(4 + 56.7 / 60)],
        [5, 0.5 / 60, 0.5 / 60],
        [-5, -0.5 / 60, -0.5 / 60],
        [90000, 90, 90],
        [-90000, -90, -90],
        [90001, null, 90 + 0.1 / 60],
        [180000, null, 180],
        [-180000, null, -180],
        [180001, null, null],
        [52600, null, null], // 60 minutes
        [52599, 52 + 59.9 / 60, 52 + 59.9 / 60],
        [8388607, null, null], // the largest three-byte value
        [-8388608, null, null],
        [52221.5, null, null],
        ['52221', null, null],
        [null, null, null],
        [undefined, null, null],
    ];
    for (const [value, latitude, longitude] of rows) {
        test(`${value}`, () => {
            const [lat, lon] = [latitudeDegrees(value), longitudeDegrees(value)];
            assert.equal(lat === null ? null : Number(lat.toFixed(9)), latitude === null ? null : Number(latitude.toFixed(9)));
            assert.equal(lon === null ? null : Number(lon.toFixed(9)), longitude === null ? null : Number(longitude.toFixed(9)));
        });
    }

    test('a position needs both coordinates; shown with compass letters', () => {
        assert.equal(formatPosition(positionOf(place('x', 52221, 4567))), '52,3683° N, 4,9450° O');
        assert.equal(formatPosition(positionOf(place('x', -33550, -180000))), '33,9167° S, 180,0000° W');
        assert.equal(formatPosition(positionOf(place('x', 52221, 999999))), 'unbekannt');
        assert.equal(formatPosition(positionOf({ TimeStamp: 'x' })), 'unbekannt');
        assert.equal(formatPosition(positionOf('garbage')), 'unbekannt');
    });
});

describe('second-generation records by day', () => {
    const day = (text) => new Date(`${text}T00:00:00Z`);
    const blocks = [
        gnssBlock([gnssRecord('2025-03-05T12:00:00Z', 52221, 4567, 1200), gnssRecord('2025-03-05T09:00:00Z', 52000, 5000, 1000),
            gnssRecord('2025-03-06T00:00:00Z', 1, 1, 1500), gnssRecord('not a time', 1, 1, 1)]),
        crossingsBlock([crossing('2025-03-05T23:59:59Z', NL, D), crossing('2025-03-06T00:00:00Z', D, NL),
            crossing(null, D, NL)]),
        operationsBlock([operation('2025-03-05T17:00:00Z', 2), operation('2025-03-05T06:00:00Z', 1)]),
    ];

    test('each entry on the UTC day of its time, in time order; without a time left out', () => {
        const data = SecondGenerationData.of({ Blocks: blocks });
        const times = (list) => list.map((e) => e.time.toISOString().slice(11, 16));
        const fifth = data.forDay(day('2025-03-05'));
        assert.deepEqual([times(fifth.places), times(fifth.crossings), times(fifth.operations)],
            [['09:00', '12:00'], ['23:59'], ['06:00', '17:00']]);
        const sixth = data.forDay(day('2025-03-06'));
        assert.deepEqual([times(sixth.places), times(sixth.crossings), times(sixth.operations)], [['00:00'], ['00:00'], []]);
        assert.deepEqual(data.forDay(day('2025-03-07')), { workPlaces: [], places: [], crossings: [], operations: [] });
    });

    test('a first-generation block of the same name is not taken for a second-generation one', () => {
        const g1Like = blocks.map(({ Generation, ...rest }) => rest);
        assert.equal(SecondGenerationData.of({ Blocks: g1Like }), null);
    });

    test('the days of the download carry them; a first-generation file has none', () => {
        const days = [dayRecord('2025-03-05', 1, [change(0, 0)]), dayRecord('2025-03-07', 1, [change(0, 0)])];
        const withG2 = buildDownload({ Blocks: [...download(days).Blocks, ...blocks] });
        assert.deepEqual(withG2.days.map((d) => [d.secondGeneration.places.length, d.secondGeneration.crossings.length,
            d.secondGeneration.operations.length]), [[2, 1, 2], [0, 0, 0]]);
        assert.deepEqual(buildDownload(download(days)).days.map((d) => d.secondGeneration), [null, null]);
    });

    test('a block with only some of the lists, or damaged lists, gives empty lists', () => {
        const data = SecondGenerationData.of({ Blocks: [crossingsBlock('garbage'), g2({ Type: 'DriverCardGnssPlaces' })] });
        assert.deepEqual(data.forDay(day('2025-03-05')), { workPlaces: [], places: [], crossings: [], operations: [] });
    });
});

describe('rows of the day view', () => {
    test('a border crossing: time, countries, position, odometer', () => {
        const [row] = borderCrossings({ Blocks: [crossingsBlock([crossing('2025-03-05T14:07:30Z', NL, D, 123456)])] });
        assert.deepEqual(crossingRow(row), ['14:07', 'NL → D', '52,3683° N, 6,2050° O', '123456']);
    });

    test('a country without a known code shows its number; a missing odometer a dash', () => {
        const [row] = borderCrossings({ Blocks: [crossingsBlock([{ ...crossing('2025-03-05T01:00:00Z', [99, ''], [13, 'D']),
            VehicleOdometerValue: -1 }])] });
        assert.deepEqual(crossingRow(row), ['01:00', '99 → D', '52,3683° N, 6,2050° O', '-']);
        const [bare] = borderCrossings({ Blocks: [crossingsBlock([{ GnssPlaceAuthRecord: { TimeStamp: '2025-03-05T02:00:00Z' } }])] });
        assert.deepEqual(crossingRow(bare), ['02:00', '? → ?', 'unbekannt', '-']);
    });

    test('GNSS places and operations', () => {
        const data = SecondGenerationData.of({ Blocks: [gnssBlock([gnssRecord('2025-03-05T09:00:00Z', 52000, 5000, 1000)]),
            operationsBlock([1, 2, 3, 9, 'x'].map((type) => operation('2025-03-05T06:00:00Z', type)))] });
        assert.deepEqual(data.places.map(gnssRow), [['09:00', '52,0000° N, 5,0000° O', '1000']]);
        assert.deepEqual(data.operations.map((o) => operationRow(o)[1]),
            ['Beladung', 'Entladung', 'Be- und Entladung', 'Vorgang 9', 'Vorgang ?']);
        assert.deepEqual(operationRow(data.operations[0]), ['06:00', 'Beladung', '33,9167° S, 180,0000° W', '7']);
    });

    test('places where work began and ended, with their positions', () => {
        const data = SecondGenerationData.of({ Blocks: [placesBlock([workPlace('2025-03-05T15:42:00Z', 1),
            workPlace('2025-03-05T05:32:00Z', 0), workPlace('2025-03-05T16:00:00Z', 4, [13, 'D']),
            workPlace('2025-03-05T17:00:00Z', 5, [250, '']), workPlace('2025-03-05T18:00:00Z', 6)])] });
        assert.deepEqual(data.workPlaces.map(workPlaceRow), [
            ['05:32', 'Beginn', 'NL', '52,0900° N, 5,1200° O', '412307'],
            ['15:42', 'Ende', 'NL', '52,0900° N, 5,1200° O', '412307'],
            ['16:00', 'Beginn', 'D', '52,0900° N, 5,1200° O', '412307'],
            ['17:00', 'Ende', '250', '52,0900° N, 5,1200° O', '412307'],
            ['18:00', 'Eintrag 6', 'NL', '52,0900° N, 5,1200° O', '412307']]);
    });

    test('only lists with entries become tables, in a fixed order', () => {
        const entry = { time: new Date('2025-03-05T10:00:00Z'), position: null, odometer: null, left: 'NL', entered: 'D',
            operation: 'Beladung' };
        const headings = (entries) => extraTables(entries).map((t) => t.heading);
        assert.deepEqual(headings(null), []);
        assert.deepEqual(headings({ workPlaces: [], places: [], crossings: [], operations: [] }), []);
        assert.deepEqual(headings({ workPlaces: [], places: [], crossings: [entry], operations: [] }), [CROSSINGS_HEADING]);
        assert.deepEqual(headings({ workPlaces: [entry], places: [entry], crossings: [entry], operations: [entry] }),
            [WORK_PLACES_HEADING, GNSS_HEADING, CROSSINGS_HEADING, OPERATIONS_HEADING]);
    });
});
