// What the table publication comparison loads: the table's rules and the row maker of the tests.
export { filterQuery, visibleTableRows } from '../../web/views/table/tableModel';
export { frameRow } from '../../web/tests/frameBatches';
