// Small decoded downloads for the tests, in the layout the decoder writes.
export const change = (Minutes, Activity, CardStatus = 0, DrivingStatus = 0) =>
    ({ Type: 'ActivityChangeInfo', Minutes, Activity, CardStatus, DrivingStatus });

export const dayRecord = (date, distance, changes) => ({
    Type: 'CardActivityDailyRecord', ActivityRecordDate: date, ActivityDayDistance: distance,
    ActivityChangeInfoRecords: changes,
});

export const vehicle = (first, last, plate) => ({
    VehicleFirstUse: first, VehicleLastUse: last, VehicleRegistration: { VehicleRegistrationNumber: plate },
});

export function download(days, vehicles = [], surname = 'Van Dam', firstNames = 'Jan') {
    return {
        Blocks: [
            { Type: 'DriverCardIdentification',
                HolderIdentification: { CardHolderName: { HolderSurname: surname, HolderFirstNames: firstNames } } },
            { Type: 'DriverCardDriverActivityData', CardDriverActivity: { CardActivityDailyRecordRecords: days } },
            { Type: 'DriverCardVehiclesUsed', CardVehiclesUsed: { CardVehicleRecordRecords: vehicles } },
        ],
    };
}

// 00:00 pause, 06:00 work, 07:00 driving, 11:30 pause, 12:15 driving, 16:00 stand-by, 17:30 pause:
// seven periods.
export const workday = [change(0, 0), change(360, 2), change(420, 3), change(690, 0), change(735, 3), change(960, 1),
    change(1050, 0)];
