"""The date every release artefact carries: --epoch, else SOURCE_DATE_EPOCH (seconds since
1970), as the release tools take it."""

import os


def add_epoch_argument(parser):
    parser.add_argument("--epoch", type=int, default=None,
                        help="the artefact's date in seconds (default: SOURCE_DATE_EPOCH)")


def epoch_of(parser, args):
    """args.epoch, else SOURCE_DATE_EPOCH; a usage error when neither is a number."""
    if args.epoch is not None:
        return args.epoch
    try:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    except (KeyError, ValueError):
        parser.error("give --epoch or set SOURCE_DATE_EPOCH to a number of seconds")
