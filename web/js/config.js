// Address of the DDD parsing service; empty means the server that serves this page.
// The build writes its own copy of this file from the DDD_PARSER_URL setting.
export const DDD_PARSER_URL = '';
