"""What every handle-owning class of the package shares: a context manager
and a finaliser, both ending in the class's own close()."""


class Closing:
    def close(self):
        raise NotImplementedError

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()
