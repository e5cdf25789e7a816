// Access to the blocks of the decoded download and the classification of activity changes.
// The JSON comes from outside the page: every field is checked for its type before use, and a
// missing or malformed part reads as absent rather than failing the whole page.

export const KIND = Object.freeze({
    driving: 'driving',
    working: 'working',
    pause: 'pause',
    standby: 'standby',
    unknown: 'unknown',
});

// Column order of the tables and the CSV file.
export const KINDS_IN_COLUMN_ORDER = [KIND.driving, KIND.working, KIND.pause, KIND.standby, KIND.unknown];

export const KIND_NAMES = Object.freeze({
    [KIND.driving]: 'Lenkzeit',
    [KIND.working]: 'Arbeitszeit',
    [KIND.pause]: 'Pausenzeit',
    [KIND.standby]: 'Bereitschaftszeit',
    [KIND.unknown]: 'Unbekannt',
});

export function asArray(value) {
    return Array.isArray(value) ? value : [];
}

export function asObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

export const FIRST_GENERATION = 1;
export const SECOND_GENERATION = 2;

// A second-generation card's download holds most EFs twice, once per application, under the same
// Type; the decoder marks the blocks of DF Tachograph_G2 with "Generation": 2 and leaves the mark
// out on the others. Anything else in that field belongs to neither generation.
export function generationOf(block) {
    const generation = asObject(block).Generation;
    if (generation === undefined) {
        return FIRST_GENERATION;
    }
    return generation === SECOND_GENERATION ? SECOND_GENERATION : null;
}

export function findBlock(json, type, generation = FIRST_GENERATION) {
    return asArray(asObject(json).Blocks).find((block) => asObject(block).Type === type &&
        generationOf(block) === generation) || null;
}

// The block the calendar and the day charts draw from: the first generation's, as on every card;
// the second generation's only where the file has no first-generation block of that Type (a card
// whose first-generation application is not there), so such a card is not shown as empty.
export function drawingBlock(json, type) {
    return findBlock(json, type, FIRST_GENERATION) || findBlock(json, type, SECOND_GENERATION);
}

function text(value) {
    return typeof value === 'string' ? value.trim() : '';
}

export function holderNames(json) {
    const name = asObject(asObject(asObject(drawingBlock(json, 'DriverCardIdentification')).HolderIdentification)
        .CardHolderName);
    return { surname: text(name.HolderSurname), firstNames: text(name.HolderFirstNames) };
}

export function dailyRecords(json) {
    const activity = asObject(asObject(drawingBlock(json, 'DriverCardDriverActivityData')).CardDriverActivity);
    return asArray(activity.CardActivityDailyRecordRecords).map(asObject);
}

export function vehicleRecords(json) {
    const used = asObject(asObject(drawingBlock(json, 'DriverCardVehiclesUsed')).CardVehiclesUsed);
    return asArray(used.CardVehicleRecordRecords).map(asObject);
}

export function changeRecords(dayRecord) {
    return asArray(asObject(dayRecord).ActivityChangeInfoRecords).map(asObject);
}

// Card and driving status are single bits; a decoder may write them as numbers or as booleans.
function bit(value) {
    return typeof value === 'boolean' ? Number(value) : value;
}

export function classifyActivity(change) {
    switch (change.Activity) {
    case 0:
        return bit(change.CardStatus) === 1 && bit(change.DrivingStatus) === 0 ? KIND.unknown : KIND.pause;
    case 1:
        return KIND.standby;
    case 2:
        return KIND.working;
    case 3:
        return KIND.driving;
    default:
        return KIND.unknown;
    }
}
