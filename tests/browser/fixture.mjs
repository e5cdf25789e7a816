// The JSON answer the fixture server gives: a driver with days in two months, a day
// without changes, a day that is one pause, driving with and without a known vehicle.
import { writeFileSync } from 'node:fs';

const change = (Minutes, Activity, CardStatus = 0, DrivingStatus = 0) =>
    ({ Type: 'ActivityChangeInfo', Minutes, Activity, CardStatus, DrivingStatus });
const day = (date, distance, changes) => ({
    Type: 'CardActivityDailyRecord', ActivityRecordDate: date, ActivityDayDistance: distance,
    ActivityChangeInfoRecords: changes,
});
const workday = [change(0, 0), change(360, 2), change(420, 3), change(690, 0), change(735, 3), change(960, 1),
    change(990, 2), change(1050, 0)];
const days = [
    day('2025-02-26', 410, workday),
    day('2025-02-27', 0, [change(0, 0)]),
    day('2025-02-28', 0, []),
    day('2025-03-03', 410, workday),
    day('2025-03-04', 120, [change(0, 0), change(600, 3), change(720, 0, 1, 0)]),
    day('2025-03-05', 410, workday),
];
export const fixture = {
    Blocks: [
        { Type: 'DriverCardIdentification',
            HolderIdentification: { CardHolderName: { HolderSurname: 'Van Dam', HolderFirstNames: 'Jan' } } },
        { Type: 'DriverCardDriverActivityData', CardDriverActivity: { CardActivityDailyRecordRecords: days } },
        { Type: 'DriverCardVehiclesUsed', CardVehiclesUsed: { CardVehicleRecordRecords: [
            { VehicleFirstUse: '2025-02-26T06:50:00Z', VehicleLastUse: '2025-02-26T17:00:00Z',
                VehicleRegistration: { VehicleRegistrationNumber: 'BX-123-Z' } },
            { VehicleFirstUse: '2025-03-03T06:00:00Z', VehicleLastUse: '2025-03-03T23:00:00Z',
                VehicleRegistration: { VehicleRegistrationNumber: 'BX-123-Z' } },
            { VehicleFirstUse: '2025-03-05T06:30:00Z', VehicleLastUse: '2025-03-05T12:00:00Z',
                VehicleRegistration: { VehicleRegistrationNumber: '78-KL-4' } },
            { VehicleFirstUse: '2025-03-05T12:10:00Z', VehicleLastUse: '2025-03-05T18:00:00Z',
                VehicleRegistration: { VehicleRegistrationNumber: 'BX-123-Z' } },
        ] } },
    ],
};
if (process.argv[1] === new URL(import.meta.url).pathname) {
    writeFileSync(process.argv[2], JSON.stringify(fixture, null, 1));
}
